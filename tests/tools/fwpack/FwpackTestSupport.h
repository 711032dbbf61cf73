// Shared by fwpack's tests: OS images, a folder of images and an application
// tree to build from, and the fwpack program of this build to run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/archive/ZipTestSupport.h"
#include "tests/support/Portable.h"
#include "tests/support/ProgramPrefix.h"
#include "tests/support/TempFolder.h"

namespace fwpacktest {

namespace fs = std::filesystem;
using ziptest::PatternData;
using ziptest::Put32;

// An OS image whose header (the u32 at 72) points at a record holding the start
// address (its u32 at 8), as the boot configuration step reads them.
inline std::vector<uint8_t> NkImage(size_t size, uint32_t recordAt = 0x200, uint8_t seed = 11) {
    std::vector<uint8_t> image = PatternData(size, seed);
    Put32(image, 72, recordAt);
    if (recordAt + 12 <= size) {
        Put32(image, recordAt + 8, 0x80200000);
    }
    return image;
}

// A boot loader of one page, the least the device takes.
inline std::string Loader() {
    return std::string(2048, 'L');
}

class FwpackFolders : public testing::Test {
protected:
    FwpackFolders() : root_(folder_.Path()) {
        fs::create_directories(root_ / "os");
        fs::create_directories(root_ / "app" / "FONT");
        const std::vector<uint8_t> nk = NkImage(4096);
        Write("os/nk.nb0", std::string(nk.begin(), nk.end()));
        Write("os/MBOOT.NB0", Loader());
        Write("app/FONT/font.ttf", "font");
        Write("app/top.txt", "top");
    }
    void Write(const std::string& relative, const std::string& text) {
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }
    qxtest::TempFolder folder_;
    fs::path root_;
};

class FwpackCommand : public FwpackFolders {
protected:
    static fs::path Tool() { return fs::path(QX_BINARY_DIR) / "tools" / ("fwpack" QX_EXE_SUFFIX); }
    // Runs the tool; its exit status and standard output and error.
    int Run(const std::string& arguments, std::string* output = nullptr) {
        return qxtest::RunCommand(qxtest::ShellProgramPrefix() + Tool().string() + " " + arguments,
                                  output);
    }
    void SetUp() override {
        if (!fs::exists(Tool())) {
            GTEST_SKIP() << "fwpack is not built";
        }
    }
    // A path below the folder (the folder itself for ""), quoted for the
    // command line (without a separator before the closing quote, which
    // Windows' command lines would read as an escaped quote).
    std::string Quoted(const std::string& relative) {
        return "\"" + (relative.empty() ? root_ : root_ / relative).string() + "\"";
    }
};

} // namespace fwpacktest
