#include "tools/campaign/CampaignCommands.h"

#include "tools/campaign/CampaignAddUp.h"
#include "tools/campaign/DamagedPackage.h"
#include "tools/campaign/FaultCampaign.h"
#include "tools/campaign/PowerCutCampaign.h"

namespace campaign {

namespace {

constexpr CampaignCommand kCommands[] = {
    {"faults",
     "whole upgrades (all images and the application) with random chip and file system "
     "faults, from nine starting states",
     FaultCampaignMain},
    {"power-cuts",
     "upgrades of five kinds from nine starting states, cut at flash operations and file "
     "writes",
     PowerCutCampaignMain},
    {"damaged-packages", "every byte of a small package damaged in turn, each copy a whole upgrade",
     DamagedPackagesMain},
    {"add-up", "the figures files of a campaign's shards (--figures) added up into the whole",
     AddUpMain},
};

} // namespace

std::span<const CampaignCommand> CampaignCommands() {
    return kCommands;
}

const char* CampaignSummary(std::string_view name) {
    for (const CampaignCommand& command : kCommands) {
        if (name == command.name) {
            return command.summary;
        }
    }
    return "";
}

void PrintCampaignUsage(std::ostream& out) {
    out << "usage: campaign <campaign> [options]   (campaign <campaign> --help for its options)\n";
    for (const CampaignCommand& command : kCommands) {
        out << "  " << command.name << ": " << command.summary << "\n";
    }
    out << "Exit status: 0 when every run kept the rules, 1 on any violation, 2 for bad usage.\n";
}

} // namespace campaign
