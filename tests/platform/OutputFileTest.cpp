// Output files appear whole or not at all: a failed write leaves what was there
// and no temporary file; what is not a regular file is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/InputFile.h"
#include "platform/sim/OutputFile.h"
#include "tests/support/Results.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using platform::sim::OutputFile;
using platform::sim::WriteOutputFile;
using qxtest::ErrorOf;
using qxtest::TempFolder;

TEST(OutputFile, ReplacesTheFileOnlyWhenCommitted) {
    TempFolder dir;
    const fs::path target = dir.Write("out.bin", "old");
    {
        const auto file = OutputFile::Create(target);
        ASSERT_TRUE(file) << file.ErrorMessage();
        ASSERT_TRUE(file.Value()->Write(std::string_view("new content")));
        EXPECT_EQ(TempFolder::Read(target), "old"); // not yet
        EXPECT_EQ(ErrorOf(file.Value()->Commit()), "");
    }
    EXPECT_EQ(TempFolder::Read(target), "new content");
    EXPECT_EQ(TempFolder::EntriesIn(dir.Path()), 1u);
}

TEST(OutputFile, AnAbandonedOrFailedOutputLeavesTheOldFileAndNoTemporary) {
    TempFolder dir;
    const fs::path target = dir.Write("out.bin", "old");
    {
        const auto file = OutputFile::Create(target);
        ASSERT_TRUE(file);
        file.Value()->Write(std::string_view("half"));
    } // never committed
    {
        const auto file = OutputFile::Create(target);
        ASSERT_TRUE(file);
        file.Value()->Write(std::string_view("half"));
        file.Value()->Fail("the input ended early");
        EXPECT_EQ(ErrorOf(file.Value()->Commit()),
                  "cannot write " + target.string() + ": the input ended early");
    }
    EXPECT_EQ(TempFolder::Read(target), "old");
    EXPECT_EQ(TempFolder::EntriesIn(dir.Path()), 1u);
}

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

// What a killed writer leaves is removed; the names of others stay.
TEST(OutputFile, TheTemporariesAKilledWriterLeftAreRemoved) {
    TempFolder dir;
    const fs::path target = dir.Write("events.jsonl", "earlier");
    dir.Write(".events.jsonl.partial-0123456789ab", "killed");
    dir.Write(".events.jsonl.partial-00000000cafe", "killed too");
    const char* kept[] = {".events.jsonl.partial-notmine", ".other.partial-0123456789ab",
                          "events.jsonl.partial-0123456789ab",
                          ".events.jsonl.partial-0123456789abc"};
    for (const char* name : kept) {
        dir.Write(name, "not the events' temporary");
    }
    platform::sim::RemoveLeftTemporaries(target);
    EXPECT_EQ(TempFolder::Read(target), "earlier");
    EXPECT_FALSE(fs::exists(dir / ".events.jsonl.partial-0123456789ab"));
    EXPECT_FALSE(fs::exists(dir / ".events.jsonl.partial-00000000cafe"));
    for (const char* name : kept) {
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    }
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

TEST(OutputFile, RefusesWhatIsNotAWritableRegularFile) {
    TempFolder dir;
    fs::create_directories(dir / "folder");
    dir.Write("locked.bin", "old");
    fs::permissions(dir / "locked.bin", fs::perms(0444));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "gone", dir / "dangling");
    const struct {
        const char* name;
        fs::path target;
        std::string reason;
    } cases[] = {
        {"folder", dir / "folder", "it is a folder, not a file"},
        {"read-only", dir / "locked.bin", "it is read-only"},
        {"fifo", dir / "fifo", "it is not a regular file"},
        {"device", "/dev/null", "it is not a regular file"},
        {"dangling link", dir / "dangling", "it is a link to a file that does not exist"},
        {"missing folder", dir / "no/such/x.bin", "does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = ErrorOf(WriteOutputFile(c.target, std::string_view("x")));
        EXPECT_NE(error.find("cannot write " + c.target.string() + ": "), std::string::npos)
            << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_EQ(TempFolder::Read(dir / "locked.bin"), "old");
    EXPECT_EQ(TempFolder::EntriesIn(dir.Path()), 4u);
}

TEST(InputFiles, OnlyRegularFilesAreReadable) {
    TempFolder dir;
    const fs::path file = dir.Write("a.bin", "x");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // An empty string means the file can be read; otherwise the result is a whole message that
    // includes the path.
    EXPECT_EQ(platform::sim::RegularFileProblem(file), "");
    EXPECT_EQ(platform::sim::RegularFileProblem(dir.Path()),
              dir.Path().string() + " is a folder, not a file");
    EXPECT_EQ(platform::sim::RegularFileProblem(dir / "fifo"),
              (dir / "fifo").string() + " is not a regular file");
    // A device such as /dev/zero opens without error but never reaches an end, so reading it whole
    // would not finish.
    EXPECT_EQ(platform::sim::RegularFileProblem("/dev/zero"), "/dev/zero is not a regular file");
    EXPECT_EQ(platform::sim::RegularFileProblem(dir / "none"),
              "cannot read " + (dir / "none").string() + ": No such file or directory");
}

TEST(InputFiles, AreReadWholeOrNotAtAll) {
    TempFolder dir;
    const std::string large(100 * 1024, 'x'); // more than one piece of the reader
    dir.Write("large.bin", large);
    dir.Write("empty.bin", "");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        fs::path path;
        uint64_t limit;
        std::optional<std::string> content; // none: refused with `error`
        std::string error;
    };
    const Case cases[] = {
        {"Whole", dir / "large.bin", platform::sim::kNoSizeLimit, large, ""},
        {"AtTheLimit", dir / "large.bin", large.size(), large, ""},
        {"Empty", dir / "empty.bin", 0, "", ""},
        {"BeyondTheLimit", dir / "large.bin", large.size() - 1, std::nullopt,
         (dir / "large.bin").string() + " has 102400 bytes, more than the 102399 it may have"},
        // Never opened: reading it would wait for a writer.
        {"Fifo", dir / "fifo", platform::sim::kNoSizeLimit, std::nullopt,
         (dir / "fifo").string() + " is not a regular file"},
        {"Folder", dir.Path(), platform::sim::kNoSizeLimit, std::nullopt,
         dir.Path().string() + " is a folder, not a file"},
        {"Missing", dir / "none", platform::sim::kNoSizeLimit, std::nullopt,
         "cannot read " + (dir / "none").string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::ErrorOr<std::string> text = platform::sim::ReadFileText(c.path, c.limit);
        if (c.content) {
            ASSERT_TRUE(text) << text.ErrorMessage();
            EXPECT_EQ(text.Value(), *c.content);
        } else {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.ErrorMessage(), c.error);
        }
        EXPECT_EQ(static_cast<bool>(platform::sim::ReadFileBytes(c.path, c.limit)),
                  c.content.has_value());
    }
}

TEST(InputFiles, SameFileSeesThroughLinksAndSecondPaths) {
    TempFolder dir;
    const fs::path file = dir.Write("a.bin", "x");
    fs::create_symlink(file, dir / "link");
    fs::create_directories(dir / "sub");
    EXPECT_TRUE(platform::sim::SameFile(file, dir / "link"));
    EXPECT_TRUE(platform::sim::SameFile(file, dir / "sub" / ".." / "a.bin"));
    // A missing path gives false, not an error, so a target that does not exist yet can be
    // compared with an input.
    EXPECT_FALSE(platform::sim::SameFile(file, dir / "none"));
    EXPECT_FALSE(platform::sim::SameFile(file, dir / "sub"));
}

} // namespace
