// The single-instance lock behind the named mutex.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Thread.h"
#include "tests/support/TestDevice.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// Checks that a named mutex acts as a single-instance lock, backed by a lock file in the device's
// run folder. Creating a mutex gives a handle even when the name is taken, so the last error alone
// tells the first holder from later ones and is read straight after each creation. The tests
// follow that answer within one process, across a fork and between two devices.
constexpr const char16_t* kName = u"VORTAN UPGRADER";

TEST(NamedMutexTest, SecondHolderLearnsTheNameExists) {
    qxtest::TestDevice device;
    const Handle first = CreateNamedMutex(kName);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), kErrorSuccess);
    // The space in the name becomes an underscore in the file name.
    EXPECT_TRUE(fs::exists(device.Root() / "run" / "VORTAN_UPGRADER.lock"));

    const Handle second = CreateNamedMutex(kName);
    ASSERT_NE(second, nullptr); // still a handle, as the platform gives
    EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
    EXPECT_TRUE(CloseHandle(second));

    // Closing the second handle leaves the first holder's lock in place.
    const Handle again = CreateNamedMutex(kName);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
    EXPECT_TRUE(CloseHandle(again));

    // With the last open handle closed the name is free again, so the next creation counts as the
    // first.
    EXPECT_TRUE(CloseHandle(first));
    const Handle third = CreateNamedMutex(kName);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(GetLastError(), kErrorSuccess);
    EXPECT_TRUE(CloseHandle(third));
}

TEST(NamedMutexTest, AnotherProcessSeesTheLock) {
    qxtest::TestDevice device;
    const Handle held = CreateNamedMutex(kName);
    ASSERT_NE(held, nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its exit code: 0 if the name was taken, 1 if it was free, 2
        // for no handle. _exit skips destructors, so the child does not tear down the device the
        // parent still uses.
        const Handle mine = CreateNamedMutex(kName);
        ::_exit(mine == nullptr ? 2 : GetLastError() == kErrorAlreadyExists ? 0 : 1);
    }
    int status = 0;
    // Waiting before closing `held` keeps the lock in place while the child tries it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    CloseHandle(held);
}

TEST(NamedMutexTest, RunFolderIsMadeAndDevicesAreSeparate) {
    qxtest::TestDevice other;
    const Handle onOther = CreateNamedMutex(kName);
    ASSERT_NE(onOther, nullptr);

    // The first device's lock is still held when the same name is created on this one, so success
    // shows that the lock belongs to a device.
    qxtest::TestDevice device;
    fs::remove_all(device.Root() / "run");
    const Handle onDevice = CreateNamedMutex(kName);
    ASSERT_NE(onDevice, nullptr);
    EXPECT_EQ(GetLastError(), kErrorSuccess);
    EXPECT_TRUE(fs::is_directory(device.Root() / "run"));
    CloseHandle(onDevice);
    CloseHandle(onOther);
}

TEST(NamedMutexTest, NamesCannotReachOutOfTheRunFolder) {
    qxtest::TestDevice device;
    const Handle mutex = CreateNamedMutex(u"../../evil/name");
    ASSERT_NE(mutex, nullptr);
    // Each dot and slash becomes an underscore: the six characters of "../../" give six, and the
    // slash before "name" one more.
    EXPECT_TRUE(fs::exists(device.Root() / "run" / "______evil_name.lock"));
    CloseHandle(mutex);
}

} // namespace
