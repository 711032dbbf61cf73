// The simulated chip's image file on a host disk that is full.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/sim/SimulatedNand.h"
#include "tests/support/Results.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestDevice.h"
#include "tests/support/host/FileSizeLimit.h"

namespace {

using platform::sim::SimulatedNand;

TEST(SimulatedNandImage, ANewImageOnADiskWithoutRoomIsAClearErrorAndLeavesNothing) {
    qxtest::TestDevice device;
    {
        const qxtest::FileSizeLimit limit(1 << 20); // the file system takes no more
        EXPECT_EQ(qxtest::ErrorOf(SimulatedNand::OpenImage(device.Root() / "nand.img", {})),
                  "no space for the NAND image (needs 138 MB)");
    }
    EXPECT_EQ(qxtest::TempFolder::EntriesIn(device.Root()), 2u); // fs, run: no image, no temporary
}

} // namespace
