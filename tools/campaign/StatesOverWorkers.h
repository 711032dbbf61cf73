// A campaign's shard spread over its worker processes: the starting states are
// made once, before the workers start, and shared by them; each worker runs its
// part with the shard it was given, and the parts' figures add up into one
// result, as one process would have made it.
#pragma once

#include <iostream>
#include <string_view>

#include "tools/campaign/CampaignRig.h"
#include "tools/campaign/CampaignStates.h"
#include "tools/campaign/CampaignWorkers.h"

namespace campaign {

// `options` has the campaign's `jobs`, `shard`, `quiet` and `verbose`;
// `run(partOptions, states, report)` runs one part and returns its Result.
template <typename Result, typename Options, typename Run>
Result RunOverWorkers(const Options& options, Run run) {
    Result result;
    CampaignStates states;
    {
        CampaignRig rig;
        states = MakeCampaignStates(rig);
    }
    ConsoleReport report(std::cout, std::cerr, options.quiet || options.verbose);
    RunShard(
        options.jobs, options.shard,
        [&options, &states, &run](const Shard& part, RunReport& partReport) {
            Options partOptions = options;
            partOptions.shard = part;
            Result partResult = run(partOptions, states, partReport);
            return EncodeResult(partResult);
        },
        report, [&result](std::string_view encoded) { AddEncodedResult(encoded, result); });
    return result;
}

} // namespace campaign
