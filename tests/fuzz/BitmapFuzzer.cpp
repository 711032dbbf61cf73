// CCeBitmap::Load over arbitrary bytes as a BMP file image, then both ways of
// drawing what it loaded onto a small target.
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/Gdi.h"
#include "tests/fuzz/FuzzSupport.h"
#include "ui/CCeBitmap.h"

namespace {

constexpr int32_t kTargetSize = 32;

// A small off-screen target to draw on, kept for the whole process.
struct Target {
    platform::DcHandle screen = platform::GetDC(nullptr);
    platform::DcHandle dc = platform::CreateCompatibleDC(screen);
    platform::BitmapHandle bitmap =
        platform::CreateCompatibleBitmap(screen, kTargetSize, kTargetSize);
    Target() { platform::SelectObject(dc, bitmap); }
};

Target& SharedTarget() {
    static Target target;
    return target;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::QuietProcess();
    SharedTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    CCeBitmap bitmap;
    const int32_t loaded = bitmap.Load(data, static_cast<uint32_t>(size));
    QXFUZZ_CHECK(loaded == 0 || loaded == 1);
    QXFUZZ_CHECK((loaded == 1) == bitmap.IsLoaded());
    if (loaded == 0) {
        QXFUZZ_CHECK(bitmap.width == 0 && bitmap.height == 0);
        return 0;
    }
    QXFUZZ_CHECK(bitmap.width > 0 && bitmap.height > 0);
    Target& target = SharedTarget();
    const platform::Rect whole{0, 0, kTargetSize, kTargetSize};
    QXFUZZ_CHECK(bitmap.Draw(target.dc, whole) != 0);
    QXFUZZ_CHECK(bitmap.DrawTransparent(target.dc, whole) != 0);
    // A second load into the same object replaces the first picture.
    QXFUZZ_CHECK(bitmap.Load(data, static_cast<uint32_t>(size)) == 1);
    return 0;
}
