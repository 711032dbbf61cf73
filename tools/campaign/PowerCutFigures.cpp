// The figures of a power-cut campaign as it prints them after its first line.
#include <iomanip>
#include <ostream>

#include "tools/campaign/PowerCutCampaign.h"

namespace campaign {

namespace {

void PrintKindFigures(PowerCutResult& result, std::ostream& out) {
    out << "  cut points at which, per upgrade kind:\n"
        << "    kind            cuts  region-neither  no-record  app-file-neither  "
           "staging-left  boot-switch  boot-disagree  second-cuts\n";
    for (auto& [kind, f] : result.byKind) {
        out << "    " << std::left << std::setw(14) << kind << std::right << std::setw(6) << f.cuts
            << std::setw(16) << f.regionNeither << std::setw(11) << f.noRecord << std::setw(18)
            << f.appNeither << std::setw(14) << f.stagingLeft << std::setw(13) << f.bootWindow
            << std::setw(15) << f.bootDisagree << std::setw(13) << f.secondCuts << "\n";
        for (const auto& [region, count] : f.regionNeitherBy) {
            out << "      " << region << " neither old nor new: " << count << "\n";
        }
    }
}

} // namespace

void PrintPowerCutFigures(PowerCutResult& result, std::ostream& out) {
    SortByPlace(result.violations);
    SortByPlace(result.findings);
    for (const auto& [c, line] : result.cases) {
        out << "  " << line << "\n";
    }
    for (const auto& [what, count] : result.counts) {
        out << "  " << what << ": " << count << "\n";
    }
    PrintKindFigures(result, out);
    out << "  single-copy region judgements (block 0, boot loader, both logos, after every cut "
           "and every upgrade that followed): "
        << result.regionJudgements << "\n";
    out << "  findings (an intact image rewritten with no slot record): " << result.findings.size()
        << "\n";
    constexpr size_t kFindingsShown = 8;
    for (size_t i = 0; i < result.findings.size() && i < kFindingsShown; ++i) {
        out << "    " << result.findings[i].second << "\n";
    }
    if (result.findings.size() > kFindingsShown) {
        out << "    ... " << result.findings.size() - kFindingsShown << " more\n";
    }
    out << "  violations: " << result.violations.size() << " at " << result.violatingCuts
        << " cut points\n";
}

} // namespace campaign
