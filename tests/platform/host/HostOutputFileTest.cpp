// Output and input files on the host's own file system: a full disk (the
// file size limit), the mode bits, FIFOs and devices, and symbolic links.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/sim/OutputFile.h"
#include "tests/support/Results.h"
#include "tests/support/TempFolder.h"
#include "tests/support/host/FileSizeLimit.h"

namespace {

namespace fs = std::filesystem;
using platform::sim::OutputFile;
using platform::sim::WriteOutputFile;
using qxtest::ErrorOf;
using qxtest::TempFolder;

TEST(OutputFile, AFullDiskIsAnErrorWithItsReasonAndKeepsTheOldFile) {
    TempFolder dir;
    const fs::path target = dir.Write("out.bin", "old");
    {
        const qxtest::FileSizeLimit limit(1000);
        const auto created = OutputFile::Create(target);
        ASSERT_TRUE(created) << created.ErrorMessage();
        OutputFile& file = *created.Value();
        EXPECT_EQ(file.FailureText(), "");
        // A writer that flushes as it goes (the events) learns of it at once.
        EXPECT_FALSE(file.Write(std::string(100000, 'x')) && file.Flush());
        EXPECT_EQ(file.FailureText(), "cannot write " + target.string() + ": File too large");
        EXPECT_EQ(ErrorOf(file.Commit()), "cannot write " + target.string() + ": File too large");
    }
    EXPECT_EQ(TempFolder::Read(target), "old");
    EXPECT_EQ(TempFolder::EntriesIn(dir.Path()), 1u);
}

TEST(OutputFile, KeepsTheModeOfTheFileItReplaces) {
    TempFolder dir;
    const fs::path target = dir.Write("tool.sh", "old");
    fs::permissions(target, fs::perms(0750));
    ASSERT_EQ(ErrorOf(WriteOutputFile(target, std::string_view("new"))), "");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0750));
}

TEST(OutputFile, ALinkStaysALinkAndItsFileIsReplaced) {
    TempFolder dir;
    const fs::path real = dir.Write("real.bin", "old");
    fs::create_symlink(real, dir / "link.bin");
    ASSERT_EQ(ErrorOf(WriteOutputFile(dir / "link.bin", std::string_view("new"))), "");
    EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
    EXPECT_EQ(TempFolder::Read(real), "new");
}

TEST(OutputFile, RefusesFifosDevicesAndDanglingLinks) {
    TempFolder dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "gone", dir / "dangling");
    const struct {
        const char* name;
        fs::path target;
        std::string reason;
    } cases[] = {
        {"fifo", dir / "fifo", "it is not a regular file"},
        {"device", "/dev/null", "it is not a regular file"},
        {"dangling link", dir / "dangling", "it is a link to a file that does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = ErrorOf(WriteOutputFile(c.target, std::string_view("x")));
        EXPECT_NE(error.find("cannot write " + c.target.string() + ": "), std::string::npos)
            << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_EQ(TempFolder::EntriesIn(dir.Path()), 2u);
}

TEST(InputFiles, FifosAndDevicesAreNotReadable) {
    TempFolder dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(platform::sim::RegularFileProblem(dir / "fifo"),
              (dir / "fifo").string() + " is not a regular file");
    EXPECT_EQ(platform::sim::RegularFileProblem("/dev/zero"), "/dev/zero is not a regular file");
}

TEST(InputFiles, SameFileSeesThroughLinks) {
    TempFolder dir;
    const fs::path file = dir.Write("a.bin", "x");
    fs::create_symlink(file, dir / "link");
    EXPECT_TRUE(platform::sim::SameFile(file, dir / "link"));
}

} // namespace
