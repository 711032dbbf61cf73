// `campaign <name> [options]`: the reliability campaigns, one subcommand each.
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "platform/host/StopSignals.h"
#include "tools/campaign/CampaignArgs.h"
#include "tools/campaign/CampaignRig.h"
#include "tools/campaign/DamagedPackage.h"
#include "tools/campaign/FaultCampaign.h"
#include "tools/campaign/PowerCutCampaign.h"

namespace {

struct Subcommand {
    const char* name;
    const char* summary;
    int (*main)(int argc, char** argv); // argv[1] is the subcommand's name
};

// One line per campaign.
constexpr Subcommand kSubcommands[] = {
    {"faults", "whole OS upgrades on a chip with random faults", campaign::FaultCampaignMain},
    {"power-cuts", "an OS upgrade cut at flash operation after flash operation",
     campaign::PowerCutCampaignMain},
    {"damaged-packages", "whole upgrades of a package damaged one byte at a time",
     campaign::DamagedPackagesMain},
};

void Usage(std::ostream& out) {
    out << "usage: campaign <campaign> [options]   (campaign <campaign> --help for its options)\n";
    for (const Subcommand& sub : kSubcommands) {
        out << "  " << sub.name << ": " << sub.summary << "\n";
    }
    out << "Exit status: 0 when every run kept the rules, 1 on any violation, 2 for bad usage.\n";
}

// SIGINT and SIGTERM end a campaign without its temporary device folders left
// behind.
void RemoveFoldersAndEnd(int signal) {
    // _exit runs no destructors, so the folders of living rigs have to go before it.
    campaign::RemoveLiveRigFolders();
    // The shell's convention for a death by signal: SIGINT (2) gives 130, SIGTERM (15) gives 143.
    _exit(128 + signal);
}

} // namespace

// Help that was asked for goes to standard output with status 0; a missing campaign name prints
// the same text to standard error with status 2.
int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        Usage(argc < 2 ? std::cerr : std::cout);
        return argc < 2 ? 2 : 0;
    }
    for (const Subcommand& sub : kSubcommands) {
        if (std::strcmp(argv[1], sub.name) == 0) {
            // Set before the campaign starts, so the handler is in place by the time the campaign
            // makes its first rig.
            platform::host::HandleStopSignals(&RemoveFoldersAndEnd);
            try {
                // The campaign gets the whole argv, so its own options start at argv[2].
                return sub.main(argc, argv);
            } catch (const campaign::UsageError& e) {
                std::cerr << "campaign " << sub.name << ": " << e.what() << "\n";
                // UsageError is itself a std::exception, so its handler has to stand first; after
                // the general one, bad usage would end with 1, the status of a violation.
                return 2;
            } catch (const std::exception& e) {
                std::cerr << "campaign " << sub.name << ": " << e.what() << "\n";
                return 1;
            }
        }
    }
    std::cerr << "campaign: unknown campaign \"" << argv[1] << "\"\n";
    Usage(std::cerr);
    return 2;
}
