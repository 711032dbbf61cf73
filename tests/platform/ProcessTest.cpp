// Starting a program by device path.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Process.h"
#include "platform/Types.h"
#include "tests/support/StartMarker.h"
#include "tests/support/TestDevice.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

TEST(ProcessTest, StartsAnExecutableWithoutWaiting) {
    qxtest::TestDevice device;
    const fs::path program = device.Host("Windows/Explorer.exe");
    fs::create_directories(program.parent_path());
    qxtest::WriteStartMarkingProgram(program);
    const fs::path mark = qxtest::StartMarkPath(program);
    ASSERT_TRUE(CreateProcess(u"\\Windows\\Explorer.exe"));
    // The program runs on its own; wait (generously) for its mark.
    for (int i = 0; i < 1000 && !(fs::exists(mark) && fs::file_size(mark) > 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(device.ReadFile("Windows/Explorer.exe.ran"), "0\n"); // no arguments
}

TEST(ProcessTest, RefusesWhatCannotRun) {
    qxtest::TestDevice device;
    device.WriteFile("Windows/Explorer.exe", "not a program");
    EXPECT_FALSE(CreateProcess(u"\\Windows\\Explorer.exe"));
    EXPECT_EQ(GetLastError(), kErrorBadExeFormat);
    // A folder: its error code differs (Windows: access denied; Wine: invalid handle).
    EXPECT_FALSE(CreateProcess(u"\\Windows"));
    EXPECT_FALSE(CreateProcess(u"\\Windows\\missing.exe"));
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    EXPECT_FALSE(CreateProcess(u"\\..\\bin\\sh"));
    EXPECT_FALSE(CreateProcess(nullptr));
}

} // namespace
