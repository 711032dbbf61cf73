// `campaign <name> [options]`: the reliability campaigns, one subcommand each.
#include <cstring>
#include <iostream>

#include "tools/campaign/CampaignArgs.h"
#include "tools/campaign/CampaignCommands.h"
#include "tools/campaign/CampaignWorkers.h"

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        campaign::PrintCampaignUsage(argc < 2 ? std::cerr : std::cout);
        return argc < 2 ? 2 : 0;
    }
    for (const campaign::CampaignCommand& sub : campaign::CampaignCommands()) {
        if (std::strcmp(argv[1], sub.name) == 0) {
            // SIGINT and SIGTERM end a campaign without its worker processes
            // and temporary device folders left behind.
            campaign::EndCampaignOnStopSignals();
            try {
                return sub.main(argc, argv);
            } catch (const campaign::UsageError& e) {
                std::cerr << "campaign " << sub.name << ": " << e.what() << "\n";
                return 2;
            } catch (const std::exception& e) {
                std::cerr << "campaign " << sub.name << ": " << e.what() << "\n";
                return 1;
            }
        }
    }
    std::cerr << "campaign: unknown campaign \"" << argv[1] << "\"\n";
    campaign::PrintCampaignUsage(std::cerr);
    return 2;
}
