// Output files appear whole or not at all: a failed write leaves what was there
// and no temporary file; what is not a regular file is refused.
#include <gtest/gtest.h>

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

TEST(OutputFile, RefusesWhatIsNotAWritableRegularFile) {
    TempFolder dir;
    fs::create_directories(dir / "folder");
    dir.Write("locked.bin", "old");
    fs::permissions(dir / "locked.bin", fs::perms(0444));
    const struct {
        const char* name;
        fs::path target;
        std::string reason;
    } cases[] = {
        {"folder", dir / "folder", "it is a folder, not a file"},
        {"read-only", dir / "locked.bin", "it is read-only"},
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
    EXPECT_EQ(TempFolder::EntriesIn(dir.Path()), 2u);
}

TEST(InputFiles, OnlyRegularFilesAreReadable) {
    TempFolder dir;
    const fs::path file = dir.Write("a.bin", "x");
    EXPECT_EQ(platform::sim::RegularFileProblem(file), "");
    EXPECT_EQ(platform::sim::RegularFileProblem(dir.Path()),
              dir.Path().string() + " is a folder, not a file");
    EXPECT_EQ(platform::sim::RegularFileProblem(dir / "none"),
              "cannot read " + (dir / "none").string() + ": No such file or directory");
}

TEST(InputFiles, AreReadWholeOrNotAtAll) {
    TempFolder dir;
    const std::string large(100 * 1024, 'x'); // more than one piece of the reader
    dir.Write("large.bin", large);
    dir.Write("empty.bin", "");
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

TEST(InputFiles, SameFileSeesThroughSecondPaths) {
    TempFolder dir;
    const fs::path file = dir.Write("a.bin", "x");
    fs::create_directories(dir / "sub");
    EXPECT_TRUE(platform::sim::SameFile(file, dir / "sub" / ".." / "a.bin"));
    EXPECT_FALSE(platform::sim::SameFile(file, dir / "none"));
    EXPECT_FALSE(platform::sim::SameFile(file, dir / "sub"));
}

} // namespace
