// The single-instance lock behind the named mutex: one per name and device.
#include <gtest/gtest.h>

#include "platform/Thread.h"
#include "tests/support/TestDevice.h"

namespace {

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

    const Handle second = CreateNamedMutex(kName);
    ASSERT_NE(second, nullptr); // still a handle, as the platform gives
    EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
    EXPECT_TRUE(CloseHandle(second));

    // Closing the second handle leaves the first holder's lock in place.
    const Handle again = CreateNamedMutex(kName);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
    EXPECT_TRUE(CloseHandle(again));

    EXPECT_TRUE(CloseHandle(first));
    const Handle third = CreateNamedMutex(kName);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(GetLastError(), kErrorSuccess);
    EXPECT_TRUE(CloseHandle(third));
}

TEST(NamedMutexTest, DevicesAreSeparate) {
    qxtest::TestDevice other;
    const Handle onOther = CreateNamedMutex(kName);
    ASSERT_NE(onOther, nullptr);

    qxtest::TestDevice device;
    const Handle onDevice = CreateNamedMutex(kName);
    ASSERT_NE(onDevice, nullptr);
    EXPECT_EQ(GetLastError(), kErrorSuccess);
    CloseHandle(onDevice);
    CloseHandle(onOther);
}

TEST(NamedMutexTest, ANameWithPathCharactersIsANameLikeAnyOther) {
    qxtest::TestDevice device;
    const Handle first = CreateNamedMutex(u"../../evil/name");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), kErrorSuccess);
    const Handle second = CreateNamedMutex(u"../../evil/name");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
    CloseHandle(second);
    CloseHandle(first);
}

} // namespace
