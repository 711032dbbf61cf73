#include "tools/campaign/PowerCutPlan.h"

#include <algorithm>
#include <random>
#include <set>

namespace campaign {

namespace {

void AddSpanPoints(const std::vector<uint64_t>& span, uint32_t stepEvery,
                   std::set<uint64_t>& points) {
    for (size_t i = 0; i < span.size(); i += std::max<uint32_t>(stepEvery, 1)) {
        points.insert(span[i]);
    }
    // The edges of every step (a run of consecutive operations) always: its
    // first erase, the operation after it, and its last two.
    for (size_t begin = 0; begin < span.size();) {
        size_t end = begin + 1;
        while (end < span.size() && span[end] == span[end - 1] + 1) {
            ++end;
        }
        for (size_t i = 0; i < 2 && begin + i < end; ++i) {
            points.insert(span[begin + i]);
            points.insert(span[end - 1 - i]);
        }
        begin = end;
    }
}

} // namespace

std::string CutText(const CutPoint& cut) {
    return (cut.fileWrite ? "file write " : "operation ") + std::to_string(cut.at);
}

std::vector<CutPoint> CutPoints(const UpgradeOutcome& traced, const PowerCutOptions& options) {
    if (options.at || options.atWrite) {
        return {options.at ? CutPoint{false, *options.at} : CutPoint{true, *options.atWrite}};
    }
    std::set<uint64_t> ops;
    for (uint64_t op = 0; op < traced.flashOperations; op += std::max<uint32_t>(options.every, 1)) {
        ops.insert(op);
    }
    const StepSpans& spans = traced.spans;
    for (const std::vector<uint64_t>* span :
         {&spans.blockZero, &spans.slotRecord, &spans.bootLoader, &spans.bootLogo,
          &spans.emergencyLogo}) {
        AddSpanPoints(*span, options.stepEvery, ops);
    }
    std::set<uint64_t> writes;
    for (uint64_t w = 0; w < traced.fileWrites; w += std::max<uint32_t>(options.fileEvery, 1)) {
        writes.insert(w);
    }
    if (traced.appStepRan) {
        for (uint64_t w = traced.appFirstWrite; w < traced.fileWrites; ++w) {
            writes.insert(w);
        }
    }
    std::vector<CutPoint> points;
    for (uint64_t op : ops) {
        points.push_back({false, op});
    }
    for (uint64_t w : writes) {
        points.push_back({true, w});
    }
    return points;
}

std::vector<PowerCutCase> ChooseCases(const PowerCutOptions& options, size_t stateCount) {
    std::vector<PowerCutCase> chosen;
    for (uint32_t index = 0; index < stateCount; ++index) {
        for (UpgradeKind kind : kUpgradeKinds) {
            if ((!options.state || *options.state == index) &&
                (!options.kind || *options.kind == kind)) {
                chosen.emplace_back(index, kind);
            }
        }
    }
    return chosen;
}

CutSample DrawCutSample(const PowerCutOptions& options, size_t caseCount) {
    CutSample sample;
    if (!options.sample || caseCount == 0) {
        return sample;
    }
    std::mt19937_64 random(options.seed);
    for (uint32_t i = 0; i < *options.sample; ++i) {
        const size_t which = std::uniform_int_distribution<size_t>(0, caseCount - 1)(random);
        const double place = std::uniform_real_distribution<double>(0, 1)(random);
        ++sample.drawsOfCase[which];
        if (options.shard.Takes(i)) {
            sample.draws[which].emplace_back(i, place);
        }
    }
    return sample;
}

std::vector<NumberedCut> SampledCuts(const std::vector<CutPoint>& all,
                                     const std::vector<CutSample::Draw>& draws) {
    std::vector<NumberedCut> cuts;
    if (all.empty()) {
        return cuts;
    }
    for (const auto& [number, place] : draws) {
        cuts.emplace_back(number,
                          all[std::min(static_cast<size_t>(place * all.size()), all.size() - 1)]);
    }
    return cuts;
}

std::vector<NumberedCut> ShardCuts(const std::vector<CutPoint>& all, const Shard& shard) {
    std::vector<NumberedCut> cuts;
    for (size_t p = 0; p < all.size(); ++p) {
        if (shard.Takes(p)) {
            cuts.emplace_back(p, all[p]);
        }
    }
    return cuts;
}

} // namespace campaign
