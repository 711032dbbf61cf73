// The campaign subcommands by name, with the one-line summary that the
// top-level help, each campaign's own help and the README give.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace campaign {

struct CampaignCommand {
    const char* name;
    const char* summary;
    int (*main)(int argc, char** argv); // argv[1] is the subcommand's name
};

std::span<const CampaignCommand> CampaignCommands();
// The summary of the named campaign ("" for an unknown name).
const char* CampaignSummary(std::string_view name);
// The top-level usage: the campaigns with their summaries and the exit statuses.
void PrintCampaignUsage(std::ostream& out);

} // namespace campaign
