// The host's single-instance lock: a lock file in the device's run folder,
// seen from another process of the host (a fork).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Thread.h"
#include "tests/support/TestDevice.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

constexpr const char16_t* kName = u"VORTAN UPGRADER";

TEST(NamedMutexTest, TheLockIsAFileInTheDevicesRunFolderMadeWhenMissing) {
    qxtest::TestDevice device;
    fs::remove_all(device.Root() / "run");
    const Handle held = CreateNamedMutex(kName);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(GetLastError(), kErrorSuccess);
    EXPECT_TRUE(fs::exists(device.Root() / "run" / "VORTAN_UPGRADER.lock"));
    CloseHandle(held);
}

TEST(NamedMutexTest, AnotherProcessSeesTheLock) {
    qxtest::TestDevice device;
    const Handle held = CreateNamedMutex(kName);
    ASSERT_NE(held, nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const Handle mine = CreateNamedMutex(kName);
        ::_exit(mine == nullptr ? 2 : GetLastError() == kErrorAlreadyExists ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    CloseHandle(held);
}

TEST(NamedMutexTest, NamesCannotReachOutOfTheRunFolder) {
    qxtest::TestDevice device;
    const Handle mutex = CreateNamedMutex(u"../../evil/name");
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(fs::exists(device.Root() / "run" / "______evil_name.lock"));
    CloseHandle(mutex);
}

} // namespace
