// Starting a program by device path.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Process.h"
#include "platform/Types.h"
#include "tests/support/TestDevice.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

TEST(ProcessTest, StartsAnExecutableWithoutWaiting) {
    qxtest::TestDevice device;
    const fs::path marker = device.Root() / "started";
    device.WriteFile("Windows/Explorer.exe",
                     "#!/bin/sh\necho \"$#\" > '" + marker.string() + "'\n");
    fs::permissions(device.Host("Windows/Explorer.exe"), fs::perms(0755));
    ASSERT_TRUE(CreateProcess(u"\\Windows\\Explorer.exe"));
    // The program runs on its own; wait (generously) for its mark.
    for (int i = 0; i < 1000 && !(fs::exists(marker) && fs::file_size(marker) > 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(device.ReadFile("../started"), "0\n"); // no arguments
}

TEST(ProcessTest, RefusesWhatCannotRun) {
    qxtest::TestDevice device;
    device.WriteFile("Windows/Explorer.exe", "not a program");
    EXPECT_FALSE(CreateProcess(u"\\Windows\\Explorer.exe"));
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    EXPECT_FALSE(CreateProcess(u"\\Windows"));
    EXPECT_FALSE(CreateProcess(u"\\Windows\\missing.exe"));
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    EXPECT_FALSE(CreateProcess(u"\\..\\bin\\sh"));
    EXPECT_FALSE(CreateProcess(nullptr));
}

} // namespace
