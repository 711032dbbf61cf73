// `campaign add-up`: the figures files of a campaign's shards added up into
// the figures of the whole, and parts that do not belong together refused.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tools/campaign/CampaignAddUp.h"
#include "tools/campaign/CampaignWorkers.h"
#include "tools/campaign/FaultCampaign.h"

namespace {

// The figures of a fault campaign's shard `shard` of `runs` runs, one outcome each.
campaign::FiguresFile FaultPart(const std::string& shard, uint32_t runs,
                                const std::string& command = "--runs 10 --seed 5") {
    campaign::FaultCampaignResult result;
    result.runs = runs;
    result.outcomes["success verified"] = runs;
    if (shard == "1/2") {
        result.violating.emplace_back(12, "seed 12 (state): reported success, but ...");
    }
    return {"faults", command, shard, campaign::EncodeResult(result)};
}

class CampaignAddUp : public ::testing::Test {
protected:
    // Writes the parts, adds them up; the exit status.
    int AddUp(const std::vector<campaign::FiguresFile>& parts) {
        std::vector<std::string> paths;
        for (size_t i = 0; i < parts.size(); ++i) {
            paths.push_back((temp / ("part" + std::to_string(i))).string());
            std::string writeError;
            EXPECT_TRUE(campaign::WriteFiguresFile(paths.back(), parts[i], writeError))
                << writeError;
        }
        out.str("");
        error.clear();
        return campaign::AddUpFigures(paths, out, error);
    }

    qxtest::TempFolder temp;
    std::ostringstream out;
    std::string error;
};

TEST_F(CampaignAddUp, TheShardsFiguresAddUpToTheWholeCampaigns) {
    EXPECT_EQ(AddUp({FaultPart("1/2", 5), FaultPart("0/2", 5)}), 1) << error;
    EXPECT_NE(out.str().find("fault campaign: 10 runs (campaign faults --runs 10 --seed 5; 2 "
                             "parts, the whole campaign)"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("  success verified: 10\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("violations: 1 runs\n    seed 12"), std::string::npos) << out.str();
}

TEST_F(CampaignAddUp, PartsThatAreNotTheWholeCampaignAreSaidSo) {
    EXPECT_EQ(AddUp({FaultPart("0/3", 4), FaultPart("2/3", 3), FaultPart("2/3", 3)}), 0);
    EXPECT_NE(out.str().find("NOT the whole campaign: missing 1/3; twice 2/3"), std::string::npos)
        << out.str();
}

TEST_F(CampaignAddUp, PartsOfDifferentCampaignsAreRefused) {
    const struct {
        const char* name;
        std::vector<campaign::FiguresFile> parts;
        const char* error;
    } cases[] = {
        {"another command",
         {FaultPart("0/2", 5), FaultPart("1/2", 5, "--runs 10 --seed 6")},
         "is a part of \"campaign faults --runs 10 --seed 6\""},
        {"shards of different counts",
         {FaultPart("0/2", 5), FaultPart("1/3", 3)},
         "shards of different counts"},
        {"another campaign",
         {FaultPart("0/1", 5), {"power-cuts", "--runs 10 --seed 5", "0/1", ""}},
         "is a part of \"campaign power-cuts"},
        {"damaged figures", {{"faults", "--runs 1", "0/1", "runs 3\n"}}, "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AddUp(c.parts), 2);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    std::string readError;
    campaign::FiguresFile read;
    EXPECT_FALSE(campaign::ReadFiguresFile((temp / "missing").string(), read, readError));
}

} // namespace
