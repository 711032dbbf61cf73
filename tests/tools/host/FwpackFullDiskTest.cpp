// fwpack on a host disk that is full (the file size limit).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempFolder.h"
#include "tests/support/host/FileSizeLimit.h"
#include "tests/tools/fwpack/FwpackTestSupport.h"

namespace {

namespace fs = std::filesystem;
using fwpacktest::FwpackCommand;

TEST_F(FwpackCommand, ABuildThatCannotWriteKeepsThePackageThatWasThere) {
    const std::string build = "build -o " + Quoted("p.fwd") + " --os " + Quoted("os");
    std::string output;
    ASSERT_EQ(Run(build, &output), 0) << output;
    const std::string before = qxtest::TempFolder::Read(root_ / "p.fwd");
    ASSERT_GT(before.size(), 300u);
    {
        const qxtest::FileSizeLimit limit(200); // as a full disk: writes beyond it fail
        EXPECT_EQ(Run(build + " --os-version 2.0", &output), 1);
    }
    EXPECT_NE(output.find("cannot write " + (root_ / "p.fwd").string() + ": File too large"),
              std::string::npos)
        << output;
    EXPECT_EQ(qxtest::TempFolder::Read(root_ / "p.fwd"), before);
    for (const auto& entry : fs::directory_iterator(root_)) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
    }
}

} // namespace
