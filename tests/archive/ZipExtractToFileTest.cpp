// File extraction below the base folder of a simulated device: directory
// chains, relative and absolute targets, what stands in the way, path limits.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/ZipArchive.h"
#include "platform/FileSystem.h"
#include "platform/sim/FileFaults.h"
#include "tests/archive/ZipTestSupport.h"
#include "tests/support/HostFileInfo.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

namespace fs = std::filesystem;
using fwpack::BuildZip;
using fwpack::ZipHost;
using fwpack::ZipInput;
using fwpack::ZipMethod;
using namespace ziptest;

constexpr int32_t kModifiedAt = 1234567890; // 2009-02-13 23:31:30 UTC

// The time block goes into the extra field of the local header; extraction is expected to give the
// written file this modification time.
ZipInput FileEntry(const std::string& name, const std::string& data) {
    ZipInput input = Entry(name, data);
    input.localExtra = fwpack::ExtendedTimeBlock(kModifiedAt);
    return input;
}

ZipInput DirectoryEntry(const std::string& name) {
    ZipInput input = Entry(name, "", ZipMethod::Stored);
    return input;
}

class ExtractToFile : public testing::Test {
protected:
    ExtractToFile()
        : zip_({FileEntry("Application Data/f.txt", "file body"),
                DirectoryEntry("Application Data/a/b/"), ReadOnlyEntry(),
                FileEntry("Application Data/empty.txt", ""), BigEntry()}) {
        EXPECT_EQ(ZipArchive::SetBaseDirectory(zip_.get(), u"\\NAND Flash"), ZipStatus::Ok);
    }

    // Mode 0100444 is a regular file nobody may write, placed in the upper 16 bits as Unix hosts
    // do. Static, because the constructor calls it before zip_ exists.
    static ZipInput ReadOnlyEntry() {
        ZipInput input = FileEntry("Application Data/ro.txt", "read-only body");
        input.host = ZipHost::Unix;
        input.externalAttributes = 0100444u << 16;
        return input;
    }
    // PatternData must return the same bytes for the same arguments, as a test calls this again to
    // get the expected content.
    static ZipInput BigEntry() {
        ZipInput input;
        input.name = "big.bin";
        input.data = PatternData(100000, 3);
        return input;
    }

    // Regular files anywhere below the device's fs/.
    std::vector<std::string> AllFiles() const {
        std::vector<std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(device_.Fs())) {
            if (item.is_regular_file()) {
                files.push_back(item.path().lexically_relative(device_.Fs()).generic_string());
            }
        }
        return files;
    }

    // Declared ahead of zip_, so the device is set up before the archive is opened and outlives
    // it.
    qxtest::TestDevice device_;
    OpenZip zip_;
    static constexpr int32_t kFile = 0;
    static constexpr int32_t kDirectory = 1;
    static constexpr int32_t kReadOnly = 2;
    static constexpr int32_t kEmpty = 3;
    static constexpr int32_t kBig = 4;
};

TEST_F(ExtractToFile, ADirectoryEntryCreatesTheWholeChainAndNoFile) {
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), kDirectory, u"a/b/c/"), ZipStatus::Ok);
    EXPECT_TRUE(fs::is_directory(device_.Host("NAND Flash/a/b/c")));
    EXPECT_TRUE(AllFiles().empty());
}

TEST_F(ExtractToFile, AMissingBaseFolderIsCreated) {
    ASSERT_EQ(ZipArchive::SetBaseDirectory(zip_.get(), u"\\NAND Flash\\new base/"), ZipStatus::Ok);
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), kFile, u"f.txt"), ZipStatus::Ok);
    EXPECT_EQ(device_.ReadFile("NAND Flash/new base/f.txt"), "file body");
}

TEST_F(ExtractToFile, ARelativeTargetGetsItsFoldersTimesAndAttributes) {
    ASSERT_EQ(ZipArchive::ExtractToFile(zip_.get(), kReadOnly, u"sub/dir/f.txt"), ZipStatus::Ok);
    EXPECT_EQ(device_.ReadFile("NAND Flash/sub/dir/f.txt"), "read-only body");
    EXPECT_EQ(platform::GetFileAttributes(u"\\NAND Flash\\sub/dir/f.txt"),
              platform::kFileAttributeArchive | platform::kFileAttributeReadOnly);
    const auto info = qxtest::ReadHostFileInfo(device_.Host("NAND Flash/sub/dir/f.txt"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->modifiedUnixSeconds, kModifiedAt);
}

TEST_F(ExtractToFile, LargeEntriesPassThroughTheTransferBuffer) {
    ASSERT_EQ(ZipArchive::ExtractToFile(zip_.get(), kBig, u"big.bin"), ZipStatus::Ok);
    EXPECT_EQ(Bytes(device_.ReadFile("NAND Flash/big.bin")), BigEntry().data);
    // The buffer is kept: a second extraction works the same.
    ASSERT_EQ(ZipArchive::ExtractToFile(zip_.get(), kFile, u"again.txt"), ZipStatus::Ok);
    EXPECT_EQ(device_.ReadFile("NAND Flash/again.txt"), "file body");
}

TEST_F(ExtractToFile, AnEmptyEntryGivesAnEmptyFileAndSuccess) {
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), kEmpty, u"e/empty.txt"), ZipStatus::Ok);
    EXPECT_TRUE(fs::is_regular_file(device_.Host("NAND Flash/e/empty.txt")));
    EXPECT_EQ(device_.ReadFile("NAND Flash/e/empty.txt"), "");
}

TEST_F(ExtractToFile, AnExistingFileIsReplaced) {
    // The old text is longer than the 9 bytes of the new one, so a file that was overwritten but
    // not truncated would keep a visible tail.
    device_.WriteFile("NAND Flash/f.txt", "an older and longer content");
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), kFile, u"f.txt"), ZipStatus::Ok);
    EXPECT_EQ(device_.ReadFile("NAND Flash/f.txt"), "file body");
}

TEST_F(ExtractToFile, AReadOnlyFileInTheWayCannotBeOpened) {
    device_.WriteFile("NAND Flash/f.txt", "old");
    // Taking away the host's write permission is what makes the file read-only to the device. The
    // old content must survive the refusal.
    fs::permissions(device_.Host("NAND Flash/f.txt"),
                    fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), kFile, u"f.txt"), ZipStatus::CannotOpen);
    EXPECT_EQ(device_.ReadFile("NAND Flash/f.txt"), "old");
}

// A full flash file system or a failing write is a real device error: the
// extraction reports WriteFailed.
TEST_F(ExtractToFile, AWriteThatFailsIsWriteFailed) {
    struct Case {
        const char* name;
        // Number of the write at which the disk counts as full, with 1 for the first; unset means
        // no such fault.
        std::optional<uint64_t> fullAt;
        std::optional<uint64_t> errorAt;
    };
    // The middle case needs the big entry to take at least two writes: if all 100000 bytes went
    // out in one, the second write would never come and the extraction would succeed.
    const Case cases[] = {
        {"DiskFullAtOnce", 1, {}}, {"DiskFullInTheMiddle", 2, {}}, {"IoError", {}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::FileFaults faults;
        faults.fullAtWrite = c.fullAt;
        faults.errorAtWrite = c.errorAt;
        platform::sim::SetFileFaults(faults);
        EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), kBig, u"big.bin"), ZipStatus::WriteFailed);
        // The faults are set for the simulated platform, not for one archive, so they are cleared
        // before the next case.
        platform::sim::SetFileFaults({});
    }
    // Same archive and target as in the failed runs: no error may stick to the handle, and nothing
    // left behind may block the file.
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), kBig, u"big.bin"), ZipStatus::Ok);
}

TEST_F(ExtractToFile, AFileWhereAFolderBelongsCannotBeOpened) {
    device_.WriteFile("NAND Flash/blocker", "x");
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), kFile, u"blocker/f.txt"),
              ZipStatus::CannotOpen);
}

TEST_F(ExtractToFile, BadIndexOrTargetIsBadArguments) {
    // Five entries have indexes 0 to 4, so 5 is the first one past the end. Index -1 is refused
    // here, though GetEntry accepts it and returns the entry count.
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), 5, u"x"), ZipStatus::BadArguments);
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), -1, u"x"), ZipStatus::BadArguments);
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), 0, nullptr), ZipStatus::BadArguments);
}

struct TargetCase {
    const char* test;
    int32_t entry; // 0 file, 1 directory
    std::u16string target;
    std::string hostPath; // below fs/
};

// A leading backslash, a leading slash or a drive prefix makes a target absolute. The target
// reldir has no closing separator: the directory entry alone is enough to make it a folder.
const TargetCase kTargets[] = {
    {"RelativeFile", 0, u"rel\\f.txt", "SD Card/rel/f.txt"},
    {"RelativeFileWithoutFolder", 0, u"f.txt", "SD Card/f.txt"},
    {"AbsoluteBackslash", 0, u"\\NAND Flash\\abs1\\f.txt", "NAND Flash/abs1/f.txt"},
    {"AbsoluteSlash", 0, u"/NAND Flash/abs2/f.txt", "NAND Flash/abs2/f.txt"},
    {"AbsoluteDrivePrefix", 0, u"C:\\abs3\\f.txt", "C:/abs3/f.txt"},
    {"RelativeDirectory", 1, u"reldir", "SD Card/reldir"},
    {"AbsoluteDirectory", 1, u"\\NAND Flash\\absdir\\x", "NAND Flash/absdir/x"},
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ExtractTarget : public ExtractToFile, public testing::WithParamInterface<TargetCase> {};

TEST_P(ExtractTarget, IsJoinedWithTheBaseUnlessAbsolute) {
    if (fs::path(GetParam().hostPath).has_root_name()) {
        GTEST_SKIP() << "this file system cannot have a folder named like a drive";
    }
    ASSERT_EQ(ZipArchive::SetBaseDirectory(zip_.get(), u"\\SD Card"), ZipStatus::Ok);
    ASSERT_EQ(ZipArchive::ExtractToFile(zip_.get(), GetParam().entry, GetParam().target.c_str()),
              ZipStatus::Ok);
    const fs::path host = device_.Host(GetParam().hostPath);
    if (GetParam().entry == kDirectory) {
        EXPECT_TRUE(fs::is_directory(host));
    } else {
        EXPECT_EQ(device_.ReadFile(GetParam().hostPath), "file body");
    }
}

INSTANTIATE_TEST_SUITE_P(Zip, ExtractTarget, testing::ValuesIn(kTargets), qxtest::CaseName());

// --- The 260-character limit ---------------------------------------------------------

// A relative path of `length` characters made of short folders.
std::u16string PathOfLength(size_t length, char16_t last = u'f') {
    std::u16string path;
    // Each round adds 51 characters and leaves at least one for the last name. For 247 there are
    // four folders, 204 characters, then a name of 43. The size never passes the length, so the
    // subtraction below cannot wrap.
    while (path.size() + 51 < length) {
        path += std::u16string(50, u'd') + u"/";
    }
    path += std::u16string(length - path.size(), last);
    return path;
}

TEST_F(ExtractToFile, AJoinedPathOf259CharactersIsWritten) {
    const std::u16string target = PathOfLength(259 - 12); // "\NAND Flash\" has 12
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), kFile, target.c_str()), ZipStatus::Ok);
    EXPECT_EQ(AllFiles().size(), 1u);
}

TEST_F(ExtractToFile, AJoinedPathOf260CharactersIsRefusedAndNothingIsCreated) {
    // One character more than the case above. The first folders of the path are short enough by
    // themselves, so the full length has to be checked before any is made.
    const std::u16string target = PathOfLength(260 - 12);
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), kFile, target.c_str()), ZipStatus::CannotOpen);
    EXPECT_TRUE(fs::is_empty(device_.Host("NAND Flash")));
}

TEST_F(ExtractToFile, AnAbsolutePathOf260CharactersIsRefused) {
    const std::u16string target = u"\\NAND Flash\\" + PathOfLength(260 - 12);
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), kFile, target.c_str()), ZipStatus::CannotOpen);
    EXPECT_TRUE(fs::is_empty(device_.Host("NAND Flash")));
}

TEST_F(ExtractToFile, ADirectoryChainOf260CharactersIsRefusedAndNothingIsCreated) {
    const std::u16string target = PathOfLength(260 - 12) + u"/";
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), kDirectory, target.c_str()),
              ZipStatus::CannotOpen);
    EXPECT_TRUE(fs::is_empty(device_.Host("NAND Flash")));
    // Called directly as well, since it gets base and chain separately and must refuse the joined
    // length without leaving the first folders behind.
    CreateDirectoryChain(u"\\NAND Flash\\", target.c_str());
    EXPECT_TRUE(fs::is_empty(device_.Host("NAND Flash")));
}

TEST_F(ExtractToFile, ABaseFolderThatDoesNotFitIsRefusedAndTheOldOneStays) {
    // The base is measured with its closing separator: 12 + 246 + 1 is 259 and fits, 12 + 247 + 1
    // is 260 and does not.
    const std::u16string fits = u"\\NAND Flash\\" + PathOfLength(259 - 12 - 1, u'b');
    const std::u16string tooLong = u"\\NAND Flash\\" + PathOfLength(259 - 12, u'b');
    EXPECT_EQ(ZipArchive::SetBaseDirectory(zip_.get(), tooLong.c_str()), ZipStatus::CannotOpen);
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), kFile, u"x"), ZipStatus::Ok);
    EXPECT_EQ(device_.ReadFile("NAND Flash/x"), "file body");
    // With the separator appended it has 259 characters: accepted, and then
    // even a one-character file name no longer fits.
    EXPECT_EQ(ZipArchive::SetBaseDirectory(zip_.get(), fits.c_str()), ZipStatus::Ok);
    EXPECT_EQ(ZipArchive::ExtractToFile(zip_.get(), kFile, u"x"), ZipStatus::CannotOpen);
}

// --- Damaged and encrypted entries -------------------------------------------------

struct FileDamageCase {
    const char* test;
    ZipInput entry;
    ZipStatus expected;
};

// The data stays intact and only the recorded CRC is wrong, so the fault can show only once the
// bytes have been unpacked and summed.
ZipInput WithCrc(ZipMethod method) {
    ZipInput input;
    input.name = "image.bin";
    input.data = PatternData(70000);
    input.method = method;
    input.crcOverride = 0xDEADBEEF;
    return input;
}

// Without a value the check byte fits the data; with one, it is taken from that CRC, whose top
// byte zip encryption compares to test a password.
ZipInput Encrypted(std::optional<uint32_t> checkCrc) {
    ZipInput input;
    input.name = "secret.bin";
    input.data = PatternData(30000);
    input.encrypt = true;
    input.encryptionCheckCrc = checkCrc;
    return input;
}

const FileDamageCase kFileDamage[] = {
    {"StoredWrongCrc", WithCrc(ZipMethod::Stored), ZipStatus::InflateFailed},
    {"DeflatedWrongCrc", WithCrc(ZipMethod::Deflated), ZipStatus::InflateFailed},
    {"EncryptedEmptyPassword", Encrypted(std::nullopt), ZipStatus::Ok},
    {"EncryptedOtherPassword", Encrypted(0x00000000), ZipStatus::BadPassword},
};

class ExtractDamaged : public testing::TestWithParam<FileDamageCase> {};

TEST_P(ExtractDamaged, ReportsWhatWasWrong) {
    qxtest::TestDevice device;
    const ZipInput& entry = GetParam().entry;
    if (entry.encrypt && entry.encryptionCheckCrc) {
        // The forged check byte is 0. Were the top byte of the real CRC also 0, the two would
        // match by chance and BadPassword could not be expected.
        ASSERT_NE(crc32(0, entry.data.data(), static_cast<uInt>(entry.data.size())) >> 24, 0u);
    }
    OpenZip zip({entry});
    ASSERT_TRUE(zip);
    EXPECT_EQ(ZipArchive::ExtractToFile(zip.get(), 0, u"\\NAND Flash\\out.bin"),
              GetParam().expected);
    // The file stays as far as it was written.
    ASSERT_TRUE(fs::exists(device.Host("NAND Flash/out.bin")));
    // Failed cases leave a file too, even after BadPassword, so a caller must go by the status and
    // not by the file's presence.
    if (GetParam().expected == ZipStatus::Ok) {
        EXPECT_EQ(Bytes(device.ReadFile("NAND Flash/out.bin")), entry.data);
    }
}

INSTANTIATE_TEST_SUITE_P(Zip, ExtractDamaged, testing::ValuesIn(kFileDamage), qxtest::CaseName());

} // namespace
