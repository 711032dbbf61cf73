#include "tools/campaign/CampaignAddUp.h"

#include <iostream>
#include <set>

#include "tools/campaign/CampaignWorkers.h"
#include "tools/campaign/FaultCampaign.h"
#include "tools/campaign/PowerCutCampaign.h"

namespace campaign {

namespace {

// Which shards of how many the parts are, and whether they are the whole.
std::string PartsText(const std::vector<FiguresFile>& parts, std::string& error) {
    std::multiset<uint64_t> indices;
    uint64_t count = 0;
    for (const FiguresFile& part : parts) {
        Shard shard;
        if (!ParseShard(part.shard, shard) || (count != 0 && shard.count != count)) {
            error = "the parts are shards of different counts (" + parts.front().shard + ", " +
                    part.shard + ")";
            return {};
        }
        count = shard.count;
        indices.insert(shard.index);
    }
    std::string missing;
    std::string twice;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t times = indices.count(i);
        std::string& list = times == 0 ? missing : twice;
        if (times != 1) {
            list += (list.empty() ? "" : ", ") + std::to_string(i) + "/" + std::to_string(count);
        }
    }
    if (missing.empty() && twice.empty()) {
        return std::to_string(parts.size()) + " parts, the whole campaign";
    }
    return std::to_string(parts.size()) + " parts, NOT the whole campaign" +
           (missing.empty() ? "" : ": missing " + missing) +
           (twice.empty() ? "" : (missing.empty() ? ": " : "; ") + std::string("twice ") + twice);
}

template <typename Result> Result AddUp(const std::vector<FiguresFile>& parts) {
    Result total;
    for (const FiguresFile& part : parts) {
        AddEncodedResult(part.encoded, total);
    }
    return total;
}

} // namespace

int AddUpFigures(const std::vector<std::string>& paths, std::ostream& out, std::string& error) {
    if (paths.empty()) {
        error = "no figures files";
        return 2;
    }
    std::vector<FiguresFile> parts(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!ReadFiguresFile(paths[i], parts[i], error)) {
            return 2;
        }
        if (parts[i].campaign != parts.front().campaign ||
            parts[i].command != parts.front().command) {
            error = paths[i] + " is a part of \"campaign " + parts[i].campaign + " " +
                    parts[i].command + "\", " + paths.front() + " of \"campaign " +
                    parts.front().campaign + " " + parts.front().command + "\"";
            return 2;
        }
    }
    const std::string whole = PartsText(parts, error);
    if (whole.empty()) {
        return 2;
    }
    const std::string from =
        " (campaign " + parts.front().campaign + " " + parts.front().command + "; " + whole + ")";
    try {
        if (parts.front().campaign == "faults") {
            FaultCampaignResult result = AddUp<FaultCampaignResult>(parts);
            out << "fault campaign: " << result.runs << " runs" << from << "\n";
            PrintFaultFigures(result, out);
            return result.violating.empty() ? 0 : 1;
        }
        if (parts.front().campaign == "power-cuts") {
            PowerCutResult result = AddUp<PowerCutResult>(parts);
            out << "power-cut campaign: " << result.cuts << " cut points" << from << "\n";
            PrintPowerCutFigures(result, out);
            return result.violations.empty() ? 0 : 1;
        }
    } catch (const std::runtime_error& e) {
        error = e.what();
        return 2;
    }
    error = "figures of an unknown campaign \"" + parts.front().campaign + "\"";
    return 2;
}

int AddUpMain(int argc, char** argv) {
    std::vector<std::string> paths;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            std::cout << "usage: campaign add-up FILE...\n"
                         "Adds up the figures files that `campaign faults` or `campaign "
                         "power-cuts` wrote with --figures FILE (one per shard I/N) and prints "
                         "the figures of the whole campaign.\n"
                         "Exit status: 0 no part found a violation, 1 one did, 2 the files are "
                         "unreadable or not parts of one campaign.\n";
            return 0;
        }
        paths.push_back(word);
    }
    std::string error;
    const int status = AddUpFigures(paths, std::cout, error);
    if (status == 2) {
        std::cerr << "campaign add-up: " << error << "\n";
    }
    return status;
}

} // namespace campaign
