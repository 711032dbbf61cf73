// Files, folders, attributes and times of the device's file system. The test
// process may run as root: the read-only rule must hold anyway.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/sim/FileFaults.h"
#include "tests/support/HostFileInfo.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

class FileSystemTest : public testing::Test {
protected:
    ~FileSystemTest() override { sim::SetFileChangeHook(nullptr); }
    // Creates `path` with `text` through the platform and closes it.
    void Create(const char16_t* path, const std::string& text, uint32_t attributes = 0x20) {
        const Handle file = CreateFileForWrite(path, attributes);
        createError = GetLastError(); // a later call that succeeds may change it (Windows)
        ASSERT_TRUE(IsOpenHandle(file)) << createError;
        uint32_t written = 0;
        ASSERT_TRUE(WriteFile(file, text.data(), static_cast<uint32_t>(text.size()), &written));
        EXPECT_EQ(written, text.size());
        EXPECT_TRUE(CloseHandle(file));
    }
    qxtest::HostFileInfo Info(const std::string& relative) {
        const std::optional<qxtest::HostFileInfo> info =
            qxtest::ReadHostFileInfo(device.Host(relative));
        EXPECT_TRUE(info.has_value()) << relative;
        return info.value_or(qxtest::HostFileInfo{});
    }
    qxtest::TestDevice device;
    uint32_t createError = 0;
};

TEST_F(FileSystemTest, CreateWritesAndReplaces) {
    Create(u"\\NAND Flash\\a.bin", "first content");
    EXPECT_EQ(device.ReadFile("NAND Flash/a.bin"), "first content");
    // Another spelling of the same file. Reading it back under the first name shows that the
    // content was replaced and no second file appeared.
    Create(u"\\nand flash\\A.BIN", "second");
    EXPECT_EQ(device.ReadFile("NAND Flash/a.bin"), "second");
    EXPECT_EQ(createError, kErrorAlreadyExists); // replaced, as the platform reports
}

TEST_F(FileSystemTest, CreateInMissingFolderIsPathNotFound) {
    // A folder on the way is absent, which is reported differently from an absent file in an
    // existing folder.
    EXPECT_EQ(CreateFileForWrite(u"\\NAND Flash\\missing\\a.bin", 0x20), kInvalidHandle);
    EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST_F(FileSystemTest, ReadOnlyNewFileIsWritableThroughItsHandleOnly) {
    // Create() writes after the file was opened with the read-only attribute, so the attribute
    // must not bind the handle that made the file.
    Create(u"\\NAND Flash\\ro.bin", "data", kFileAttributeReadOnly | kFileAttributeArchive);
    EXPECT_EQ(device.ReadFile("NAND Flash/ro.bin"), "data");
    const qxtest::HostFileInfo info = Info("NAND Flash/ro.bin");
    EXPECT_TRUE(info.readOnly);
    // Where posixMode is empty, value_or supplies the expected number and the check passes.
    EXPECT_EQ(info.posixMode.value_or(0444u), 0444u); // where the system has permission bits
    EXPECT_EQ(GetFileAttributes(u"\\NAND Flash\\ro.bin"),
              kFileAttributeReadOnly | kFileAttributeArchive);
}

// Tells whether the stream could be opened and closes it at once. On a refusal no further call is
// made, so GetLastError() still holds the reason when the test reads it.
bool StreamOpens(const char16_t* mode) {
    FILE* const stream = OpenFileStream(u"\\NAND Flash\\locked.bin", mode);
    if (stream != nullptr) {
        std::fclose(stream);
    }
    return stream != nullptr;
}

struct ReadOnlyCase {
    const char* name;
    std::function<bool()> attempt; // true when the attempt succeeded
};

const ReadOnlyCase kReadOnlyCases[] = {
    {"Replace",
     [] {
         // For a refused open, && skips CloseHandle, and the last error stays that of the create
         // call.
         const Handle h = CreateFileForWrite(u"\\NAND Flash\\locked.bin", 0x20);
         return IsOpenHandle(h) && CloseHandle(h);
     }},
    {"Delete", [] { return DeleteFile(u"\\NAND Flash\\LOCKED.BIN"); }},
    {"StreamWrite", [] { return StreamOpens(u"w"); }},
    {"StreamWriteBinary", [] { return StreamOpens(u"wb"); }},
    {"StreamAppend", [] { return StreamOpens(u"a"); }},
    {"StreamUpdate", [] { return StreamOpens(u"r+b"); }},
};

class ReadOnlyRuleTest : public FileSystemTest, public testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyRuleTest, ReadOnlyFileIsNotChanged) {
    device.WriteFile("NAND Flash/locked.bin", "keep");
    ASSERT_TRUE(SetFileAttributes(u"\\NAND Flash\\locked.bin", kFileAttributeReadOnly));
    EXPECT_FALSE(GetParam().attempt());
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    // Comparing the content catches a mode such as "w" that would empty the file before reporting
    // the refusal.
    EXPECT_EQ(device.ReadFile("NAND Flash/locked.bin"), "keep");

    // Attributes 0x20 make it writable again.
    ASSERT_TRUE(SetFileAttributes(u"\\NAND Flash\\locked.bin", kFileAttributeArchive));
    // The same attempt must now succeed, which shows that the attribute caused the refusal above
    // and not a wrong path or mode.
    EXPECT_TRUE(GetParam().attempt());
}

INSTANTIATE_TEST_SUITE_P(Table, ReadOnlyRuleTest, testing::ValuesIn(kReadOnlyCases),
                         qxtest::CaseName());

TEST_F(FileSystemTest, ReadOnlyFileStillOpensForReading) {
    device.WriteFile("NAND Flash/locked.bin", "keep");
    ASSERT_TRUE(SetFileAttributes(u"\\NAND Flash\\locked.bin", kFileAttributeReadOnly));
    FILE* const stream = OpenFileStream(u"\\NAND Flash\\locked.bin", u"rb");
    ASSERT_NE(stream, nullptr);
    char buffer[8] = {};
    // Eight bytes are asked for and the file holds the four of "keep", so a short count is the
    // right answer.
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, stream), 4u);
    std::fclose(stream);
}

TEST_F(FileSystemTest, AttributesOfFilesFoldersAndMissingEntries) {
    device.WriteFile("NAND Flash/plain.txt", "x");
    // The file was made on the host without any device attributes; a plain file reads as archive.
    EXPECT_EQ(GetFileAttributes(u"\\NAND Flash\\PLAIN.TXT"), kFileAttributeArchive);
    EXPECT_EQ(GetFileAttributes(u"\\NAND Flash"), kFileAttributeDirectory);

    // Hidden and system have no host form: they read back as archive alone.
    // Windows keeps them, as the device's file system does.
    ASSERT_TRUE(
        SetFileAttributes(u"\\NAND Flash\\plain.txt", kFileAttributeHidden | kFileAttributeSystem));
    EXPECT_THAT(GetFileAttributes(u"\\NAND Flash\\plain.txt"),
                testing::AnyOf(kFileAttributeArchive, kFileAttributeArchive | kFileAttributeHidden |
                                                          kFileAttributeSystem));

    // The two absent paths differ in where the search stops: none.txt is absent from an existing
    // folder, while for none\x.txt the folder itself is absent, which gives path not found.
    EXPECT_EQ(GetFileAttributes(u"\\NAND Flash\\none.txt"), kInvalidFileAttributes);
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    EXPECT_EQ(GetFileAttributes(u"\\NAND Flash\\none\\x.txt"), kInvalidFileAttributes);
    EXPECT_EQ(GetLastError(), kErrorPathNotFound);
    EXPECT_EQ(GetFileAttributes(u"\\..\\x"), kInvalidFileAttributes);
}

TEST_F(FileSystemTest, ClearingReadOnlyGivesOwnerWriteBack) {
    device.WriteFile("NAND Flash/f.bin", "x");
    // 0444 takes write permission from everyone. Clearing the attribute is expected to give 0644:
    // write comes back for the owner, not for the group or others.
    fs::permissions(device.Host("NAND Flash/f.bin"), fs::perms(0444));
    ASSERT_TRUE(SetFileAttributes(u"\\NAND Flash\\f.bin", kFileAttributeArchive));
    const qxtest::HostFileInfo info = Info("NAND Flash/f.bin");
    EXPECT_FALSE(info.readOnly);
    EXPECT_EQ(info.posixMode.value_or(0644u), 0644u); // where the system has permission bits
}

TEST_F(FileSystemTest, DeleteMissingFileIsFileNotFound) {
    EXPECT_FALSE(DeleteFile(u"\\SD Card\\SOS.dat"));
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    device.WriteFile("SD Card/SOS.dat", "x");
    // Deleting ignores case like the other calls, and the host file goes although its spelling
    // differs.
    EXPECT_TRUE(DeleteFile(u"\\sd card\\sos.DAT"));
    EXPECT_FALSE(fs::exists(device.Host("SD Card/SOS.dat")));
}

TEST_F(FileSystemTest, CreateDirectoryOnceOnly) {
    EXPECT_TRUE(CreateDirectory(u"\\NAND Flash\\New"));
    EXPECT_TRUE(fs::is_directory(device.Host("NAND Flash/New")));
    // The second spelling names the folder just made, so this is a duplicate and not a new folder.
    EXPECT_FALSE(CreateDirectory(u"\\nand flash\\NEW"));
    EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
    // One level is made at a time: a does not exist, so b cannot be created in it.
    EXPECT_FALSE(CreateDirectory(u"\\NAND Flash\\a\\b"));
    EXPECT_EQ(GetLastError(), kErrorPathNotFound);
    EXPECT_FALSE(CreateDirectory(u"\\NAND Flash\\..\\..\\escape"));
}

TEST_F(FileSystemTest, SetFileTimeSetsModificationAndAccess) {
    const Handle file = CreateFileForWrite(u"\\NAND Flash\\t.bin", 0x20);
    ASSERT_TRUE(IsOpenHandle(file));
    FileTime modified;
    // The third field is the day of the week, as in the Windows SYSTEMTIME. It is left at 0, and
    // the date expected below shows that it has no influence.
    ASSERT_TRUE(SystemTimeToFileTime(SystemTime{2009, 1, 0, 1, 12, 0, 0, 0}, modified));
    // File times count units of 100 nanoseconds from 1601. The large constant is the start of 1970
    // in those units and 10000000 units make a second, so adding 86400 seconds gives an access
    // time of 86400 in Unix terms.
    const FileTime accessed = ToFileTime(116444736000000000ull + 10000000ull * 86400); // 1970-01-02
    // The order is creation, access, modification. The creation time is passed but not compared
    // below.
    EXPECT_TRUE(SetFileTime(file, &modified, &accessed, &modified));
    CloseHandle(file);

    const qxtest::HostFileInfo info = Info("NAND Flash/t.bin");
    EXPECT_EQ(info.modifiedUnixSeconds, 1230811200); // 2009-01-01 12:00:00 UTC
    EXPECT_EQ(info.accessedUnixSeconds, 86400);
}

TEST_F(FileSystemTest, SetFileTimeLeavesNullTimesAlone) {
    const Handle file = CreateFileForWrite(u"\\NAND Flash\\t.bin", 0x20);
    ASSERT_TRUE(IsOpenHandle(file));
    const FileTime accessed = ToFileTime(116444736000000000ull + 10000000ull * 86400);
    const FileTime written = ToFileTime(116444736000000000ull + 10000000ull * 3600);
    // Sets access to one day and modification to one hour. The call with three nulls must leave
    // both alone, and the third call moves just the modification time to 7200, so access is still
    // 86400 at the end.
    EXPECT_TRUE(SetFileTime(file, nullptr, &accessed, &written));
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, nullptr));
    const FileTime later = ToFileTime(116444736000000000ull + 10000000ull * 7200);
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &later));
    CloseHandle(file);

    const qxtest::HostFileInfo info = Info("NAND Flash/t.bin");
    EXPECT_EQ(info.modifiedUnixSeconds, 7200);
    EXPECT_EQ(info.accessedUnixSeconds, 86400);
}

TEST_F(FileSystemTest, BadHandlesAndArgumentsFail) {
    EXPECT_FALSE(WriteFile(kInvalidHandle, "x", 1, nullptr));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    // A null handle is refused as well as kInvalidHandle.
    EXPECT_FALSE(SetFileTime(nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(CloseHandle(kInvalidHandle));
    // No stream mode starts with "q", so the mode is rejected as a bad parameter.
    EXPECT_EQ(OpenFileStream(u"\\NAND Flash\\x", u"q"), nullptr);
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    EXPECT_EQ(OpenFileStream(nullptr, u"rb"), nullptr);
}

TEST_F(FileSystemTest, StreamsReadWriteAndRefuseFolders) {
    FILE* out = OpenFileStream(u"\\NAND Flash\\QX40.dat", u"w");
    ASSERT_NE(out, nullptr);
    std::fputs("line", out);
    // The text may still sit in the stream's buffer; closing writes it out before the host reads
    // the file.
    std::fclose(out);
    EXPECT_EQ(device.ReadFile("NAND Flash/QX40.dat"), "line");

    // A folder is refused with access denied, even for reading. Below, "rb" on an absent file
    // gives file not found, while "w", which could create the file, fails on the absent folder.
    EXPECT_EQ(OpenFileStream(u"\\NAND Flash", u"rb"), nullptr);
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    EXPECT_EQ(OpenFileStream(u"\\SD Card\\VTQX40FWDATA.FWD", u"rb"), nullptr);
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    EXPECT_EQ(OpenFileStream(u"\\Missing\\x.bin", u"w"), nullptr);
    EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

} // namespace

namespace {

TEST_F(FileSystemTest, MoveReplacesTheTargetInOneStep) {
    Create(u"\\NAND Flash\\new.tmp", "new");
    // The target is read-only, yet the move replaces it, although creating over such a file or
    // deleting it is refused. The host name stays f.txt when F.TXT is asked for.
    Create(u"\\NAND Flash\\f.txt", "old", kFileAttributeReadOnly);
    ASSERT_TRUE(MoveFileReplacing(u"\\NAND Flash\\new.tmp", u"\\nand flash\\F.TXT"));
    EXPECT_EQ(device.ReadFile("NAND Flash/f.txt"), "new");
    EXPECT_FALSE(fs::exists(device.Host("NAND Flash/new.tmp")));
    // The first move took the source away, so repeating it finds nothing to move.
    EXPECT_FALSE(MoveFileReplacing(u"\\NAND Flash\\new.tmp", u"\\NAND Flash\\f.txt"));
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    Create(u"\\NAND Flash\\g.txt", "g");
    ASSERT_TRUE(CreateDirectory(u"\\NAND Flash\\dir"));
    EXPECT_FALSE(MoveFileReplacing(u"\\NAND Flash\\g.txt", u"\\NAND Flash\\dir"));
}

TEST_F(FileSystemTest, ListFolderGivesNamesAndAttributes) {
    ASSERT_TRUE(CreateDirectory(u"\\NAND Flash\\sub"));
    Create(u"\\NAND Flash\\a.txt", "a");
    Create(u"\\NAND Flash\\r.txt", "r", kFileAttributeReadOnly);
    std::vector<FolderEntry> entries;
    ASSERT_TRUE(ListFolder(u"\\NAND Flash", entries));
    // Sorted by name, because a folder listing comes in no promised order. The map is compared as
    // a whole, so an extra entry, such as one for the folder itself, would fail the test. A file
    // created with read-only alone reads back with archive added.
    std::map<std::u16string, uint32_t> found;
    for (const FolderEntry& entry : entries) {
        found[entry.name] = entry.attributes;
    }
    EXPECT_EQ(found, (std::map<std::u16string, uint32_t>{
                         {u"a.txt", kFileAttributeArchive},
                         {u"r.txt", kFileAttributeArchive | kFileAttributeReadOnly},
                         {u"sub", kFileAttributeDirectory}}));
    EXPECT_FALSE(ListFolder(u"\\NAND Flash\\missing", entries));
}

// The device's file system fault points: a full disk or an I/O error at the Nth
// write, and the power going after N writes (nothing changes after it).
TEST_F(FileSystemTest, FaultPointsStopWritesAsTheDeviceWould) {
    struct Case {
        const char* name;
        sim::FileFaults faults;
        std::vector<uint32_t> errors; // per write: 0 written, else the error
        bool powerGone;
    };
    // Arguments are in the order cut, full, error, and an empty pair of braces leaves that fault
    // off.
    auto faults = [](std::optional<uint64_t> cut, std::optional<uint64_t> full,
                     std::optional<uint64_t> error) {
        sim::FileFaults f;
        f.powerCutAfter = cut;
        f.fullAtWrite = full;
        f.errorAtWrite = error;
        return f;
    };
    // Writes count from 1. A full disk fails the named write and the ones after it, an I/O error
    // fails that write alone, and a cut after 1 lets one write through and refuses what follows.
    const Case cases[] = {
        {"FullFromTheSecond", faults({}, 2, {}), {0, kErrorDiskFull, kErrorDiskFull}, false},
        {"ErrorAtTheSecondOnly", faults({}, {}, 2), {0, kErrorWriteFault, 0}, false},
        {"CutAfterOne", faults(1, {}, {}), {0, kErrorNotReady, kErrorNotReady}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int cuts = 0;
        // The action holds a reference to cuts, which ends with this loop pass, so it has to be
        // removed before then.
        sim::SetFilePowerCutAction([&] { ++cuts; });
        // Each case treats its own first write as write 1 although earlier cases have written too,
        // so setting the faults must start the count again.
        sim::SetFileFaults(c.faults);
        // Opening the file is not counted: with a cut after 1, both this call and the first write
        // still succeed.
        const Handle file = CreateFileForWrite(u"\\NAND Flash\\w.bin", kFileAttributeNormal);
        ASSERT_TRUE(IsOpenHandle(file));
        for (uint32_t expected : c.errors) {
            uint32_t written = 0;
            EXPECT_EQ(WriteFile(file, "x", 1, &written), expected == 0);
            // The last error is read just after a failure, since a successful call may leave any
            // value there.
            if (expected != 0) {
                EXPECT_EQ(GetLastError(), expected);
            }
        }
        CloseHandle(file);
        // Two writes failed after the cut, yet the action must have run once.
        EXPECT_EQ(cuts, c.powerGone ? 1 : 0);
        // With a full disk or a write error, deleting, making a folder and opening a stream still
        // work, as none of them is a counted write here. After the power cut all three are
        // refused.
        EXPECT_EQ(DeleteFile(u"\\NAND Flash\\w.bin"), !c.powerGone);
        EXPECT_EQ(CreateDirectory(u"\\NAND Flash\\d"), !c.powerGone);
        FILE* const stream = OpenFileStream(u"\\NAND Flash\\s.txt", u"w");
        EXPECT_EQ(stream == nullptr, c.powerGone);
        if (stream != nullptr) {
            std::fclose(stream);
        }
        sim::SetFileFaults({});
        sim::SetFilePowerCutAction(nullptr);
        // Cleaning up goes straight to the host. Folder d must go or the next case's
        // CreateDirectory would find it already there, and w.bin is still present when the cut
        // stopped its deletion. Removing something absent is not an error.
        fs::remove_all(device.Host("NAND Flash/d"));
        fs::remove(device.Host("NAND Flash/w.bin"));
    }
}

// The read fault point: the Nth read of a file (1 = the first since the faults
// were set) fails with an I/O error, once. It gives half the items asked for
// (the file goes on after them) and leaves the end-of-file indicator clear,
// also where those items reach the end: the reader cannot take them for all
// the file holds.
TEST_F(FileSystemTest, TheReadFaultPointCutsOneReadShort) {
    struct Read {
        size_t itemSize;
        size_t items;
        std::string bytes; // what it delivers
        bool atEnd;        // the end-of-file indicator afterwards
    };
    struct Case {
        const char* name;
        uint64_t errorAtRead;
        std::vector<Read> reads; // the failing one is read number errorAtRead
    };
    const Case cases[] = {
        {"TheSecondRead", 2, {{1, 4, "0123", false}, {1, 4, "45", false}, {1, 4, "6789", false}}},
        {"HalfReachesTheEnd", 1, {{1, 30, "0123456789", false}, {1, 4, "", true}}},
        {"WholeItemsOnly", 1, {{4, 3, "0123", false}, {4, 1, "4567", false}}},
        {"ASingleItem", 1, {{1, 1, "", false}, {1, 1, "0", false}}},
        {"NeverReached", 3, {{1, 12, "0123456789", true}}},
    };
    Create(u"\\NAND Flash\\ten.bin", "0123456789");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FileFaults faults;
        faults.errorAtRead = c.errorAtRead;
        sim::SetFileFaults(faults);
        FILE* const stream = OpenFileStream(u"\\NAND Flash\\ten.bin", u"rb");
        ASSERT_NE(stream, nullptr);
        for (size_t i = 0; i < c.reads.size(); ++i) {
            const Read& read = c.reads[i];
            SCOPED_TRACE("read " + std::to_string(i + 1));
            std::string buffer(read.itemSize * read.items, '\0');
            const size_t items = ReadFileStream(buffer.data(), read.itemSize, read.items, stream);
            EXPECT_EQ(buffer.substr(0, items * read.itemSize), read.bytes);
            EXPECT_EQ(std::feof(stream) != 0, read.atEnd);
            EXPECT_EQ(std::ferror(stream), 0);
            if (i + 1 == c.errorAtRead) {
                EXPECT_EQ(GetLastError(), kErrorReadFault);
            }
        }
        EXPECT_EQ(sim::FileReadsTaken(), c.reads.size());
        std::fclose(stream);
        sim::SetFileFaults({});
    }
}

} // namespace

namespace {

TEST_F(FileSystemTest, RemoveDirectoryTakesOnlyAnEmptyFolder) {
    ASSERT_TRUE(CreateDirectory(u"\\NAND Flash\\dir"));
    Create(u"\\NAND Flash\\dir\\f.txt", "f");
    EXPECT_FALSE(RemoveDirectory(u"\\NAND Flash\\dir"));
    EXPECT_EQ(GetLastError(), kErrorDirNotEmpty);
    EXPECT_TRUE(fs::exists(device.Host("NAND Flash/dir/f.txt")));
    EXPECT_FALSE(RemoveDirectory(u"\\NAND Flash\\dir\\f.txt")) << "a file is no folder";
    EXPECT_TRUE(fs::exists(device.Host("NAND Flash/dir/f.txt")));
    ASSERT_TRUE(DeleteFile(u"\\NAND Flash\\dir\\f.txt"));
    EXPECT_TRUE(RemoveDirectory(u"\\nand flash\\DIR"));
    EXPECT_FALSE(fs::exists(device.Host("NAND Flash/dir")));
    EXPECT_FALSE(RemoveDirectory(u"\\NAND Flash\\dir"));
}

// A test's hook answers for every change but writes: what it refuses fails
// with its error and changes nothing.
TEST_F(FileSystemTest, TheChangeHookRefusesWithItsError) {
    Create(u"\\NAND Flash\\busy.ttf", "font");
    Create(u"\\NAND Flash\\free.txt", "free");
    ASSERT_TRUE(CreateDirectory(u"\\NAND Flash\\keep"));
    std::vector<sim::FileChange> asked;
    sim::SetFileChangeHook([&](sim::FileChange change, std::u16string_view path,
                               std::u16string_view target) -> uint32_t {
        asked.push_back(change);
        const bool busy = path.ends_with(u"busy.ttf") || target.ends_with(u"busy.ttf");
        return busy || path.ends_with(u"keep") || path.ends_with(u"new") ? kErrorSharingViolation
                                                                         : kErrorSuccess;
    });
    struct Refused {
        const char* name;
        std::function<bool()> call;
    };
    const Refused refused[] = {
        {"DeleteOfAFileInUse", [] { return DeleteFile(u"\\NAND Flash\\busy.ttf"); }},
        {"RenameOfAFileInUse",
         [] { return MoveFileReplacing(u"\\NAND Flash\\busy.ttf", u"\\NAND Flash\\x.ttf"); }},
        {"ReplaceOfAFileInUse",
         [] { return MoveFileReplacing(u"\\NAND Flash\\free.txt", u"\\NAND Flash\\busy.ttf"); }},
        {"RemoveFolder", [] { return RemoveDirectory(u"\\NAND Flash\\keep"); }},
        {"MakeFolder", [] { return CreateDirectory(u"\\NAND Flash\\new"); }},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(r.call());
        EXPECT_EQ(GetLastError(), kErrorSharingViolation);
    }
    EXPECT_EQ(device.ReadFile("NAND Flash/busy.ttf"), "font");
    EXPECT_EQ(device.ReadFile("NAND Flash/free.txt"), "free");
    EXPECT_TRUE(fs::is_directory(device.Host("NAND Flash/keep")));
    EXPECT_FALSE(fs::exists(device.Host("NAND Flash/new")));
    EXPECT_EQ(asked, (std::vector<sim::FileChange>{
                         sim::FileChange::Delete, sim::FileChange::Rename, sim::FileChange::Rename,
                         sim::FileChange::RemoveFolder, sim::FileChange::MakeFolder}));

    EXPECT_TRUE(DeleteFile(u"\\NAND Flash\\free.txt"));
    sim::SetFileChangeHook(nullptr);
    EXPECT_TRUE(DeleteFile(u"\\NAND Flash\\busy.ttf"));
}

} // namespace
