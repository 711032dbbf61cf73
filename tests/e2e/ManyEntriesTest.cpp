// An application tree of more entries than a zip end record counts (65,535
// files in one folder, and the folder's own entry): fwpack builds it with the
// zip64 end records, other tools list every entry of its archive, and the
// device installs every file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/PackageHeader.h"
#include "tests/e2e/ScenarioRunner.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kFiles = 65535; // with the folder entry, 65,536 entries

std::string FileName(uint32_t i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05u", static_cast<unsigned>(i));
    return name;
}

// One byte a file: a letter that follows the file's number.
char FileByte(uint32_t i) {
    return static_cast<char>('a' + i % 26);
}

// The end of a long output, for a failure's message.
std::string Tail(const std::string& text) {
    return text.substr(text.size() - std::min<size_t>(text.size(), 2000));
}

// What a host tool says of the archive; the tool is found on the PATH by the
// shell (the runner starts programs by their path).
std::string ToolOutput(const std::vector<std::string>& tool, const fs::path& log) {
    std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\""};
    command.insert(command.end(), tool.begin(), tool.end());
    const ProcessResult result = e2e::Run(command, 120s, log);
    EXPECT_EQ(result.exitCode, 0) << tool[0] << ":\n" << Tail(result.output);
    return result.output;
}

// The tree and its package, as fwpack build makes it, beside a device.
class ManyEntries : public testing::Test {
protected:
    void BuildPackage() {
        const fs::path folder = device_.Root() / "tree" / "many";
        fs::create_directories(folder);
        for (uint32_t i = 0; i < kFiles; ++i) {
            std::ofstream(folder / FileName(i), std::ios::binary).put(FileByte(i));
        }
        const ProcessResult built =
            e2e::Run(ProgramCommand("tools/fwpack", {"build", "-o", package_.string(), "--app",
                                                     (device_.Root() / "tree").string()}),
                     300s, device_.Root() / "build.log");
        ASSERT_EQ(built.exitCode, 0) << Tail(built.output);
    }

    // The package's application archive as a file of its own, for other tools.
    fs::path AppArchive() {
        const std::string bytes = ReadText(package_);
        PackageHeader header;
        std::copy_n(bytes.begin(), PackageHeader::kSize, header.bytes);
        const fs::path zip = device_.Root() / "app.zip";
        std::ofstream(zip, std::ios::binary)
            .write(bytes.data() + header.AppArchiveOffset(),
                   static_cast<std::streamsize>(header.AppArchiveSize()));
        return zip;
    }

    Device device_;
    const fs::path package_ = device_.Root() / "many.fwd";
};

TEST_F(ManyEntries, FwpackAndOtherReadersSeeEveryEntry) {
    ASSERT_NO_FATAL_FAILURE(BuildPackage());
    const ProcessResult info = e2e::Run(ProgramCommand("tools/fwpack", {"info", package_.string()}),
                                        300s, device_.Root() / "info.log");
    EXPECT_EQ(info.exitCode, 0) << Tail(info.output);
    EXPECT_NE(info.output.find("verdict: sound"), std::string::npos);

    // The folder and each file.
    const fs::path zip = AppArchive();
    EXPECT_EQ(
        ToolOutput({"python3", "-c",
                    "import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))",
                    zip.string()},
                   device_.Root() / "python.log"),
        "65536\n");
    EXPECT_NE(ToolOutput({"unzip", "-l", zip.string()}, device_.Root() / "unzip.log")
                  .find(" 65536 files\n"),
              std::string::npos);
    EXPECT_NE(ToolOutput({"7z", "l", zip.string()}, device_.Root() / "7z.log")
                  .find(" 65535 files, 1 folders\n"),
              std::string::npos);
}

TEST_F(ManyEntries, TheDeviceInstallsEveryFile) {
    if (OtherPrograms()) {
        // Under Wine each new file in a folder costs more the fuller the folder
        // (2,000 files install in 8 s, 8,000 in 72 s; Wine matches names
        // ignoring case by listing the folder, the likely cause): the
        // installer's 65,535 run far past the limit. The Windows build's own
        // tests read an archive of 65,536 entries in memory.
        GTEST_SKIP() << "65,535 files in one folder take too long under Wine";
    }
    ASSERT_NO_FATAL_FAILURE(BuildPackage());
    device_.AddStores(true, true);
    fs::copy_file(package_, device_.PackageFile());
    UpgradeOptions options;
    options.timeScale = 1e5; // the device's 50 ms between entries: 55 minutes of device time
    options.limit = 600s;
    options.extraArgs = {"--answer", "no"};
    const UpgradeRun run = RunUpgrade(device_, options);
    ASSERT_EQ(run.process.exitCode, 0) << Tail(run.process.output);
    EXPECT_EQ(run.UpgradeResult(), 1) << Tail(run.process.output);
    const fs::path installed = device_.Fs("NAND Flash/many");
    uint32_t files = 0;
    for (const auto& item : fs::directory_iterator(installed)) {
        files += item.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, kFiles);
    for (const uint32_t i : {0u, kFiles - 1}) {
        EXPECT_EQ(ReadText(installed / FileName(i)), std::string(1, FileByte(i))) << FileName(i);
    }
}

} // namespace
} // namespace e2e
