// CCeBitmap::Load over arbitrary bytes as a BMP file image, then both ways of
// drawing what it loaded onto a small target.
//
// The loader's work follows the picture size its header declares (up to
// CCeBitmap::kMaxPixels, whatever the input's length), and converting a
// picture costs the same per pixel at any size. Pictures the loader would take
// are therefore tried up to kFuzzPixels only, which keeps every input cheap;
// sizes the loader refuses are still tried, so its size checks stay covered.
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/Gdi.h"
#include "platform/LittleEndian.h"
#include "tests/fuzz/FuzzSupport.h"
#include "ui/CCeBitmap.h"

namespace {

constexpr int32_t kTargetSize = 32;
constexpr int64_t kFuzzPixels = 64 * 64;

// Where the info header's width and height are in a BMP file image.
constexpr size_t kWidthAt = 18;
constexpr size_t kHeightAt = 22;

// Whether the header declares a picture the loader would convert that is
// larger than the target tries.
bool LargeAcceptedPicture(const uint8_t* data, size_t size) {
    if (size < kHeightAt + 4) {
        return false;
    }
    const int32_t width = static_cast<int32_t>(platform::ReadLe32(data + kWidthAt));
    const int32_t height = static_cast<int32_t>(platform::ReadLe32(data + kHeightAt));
    if (width <= 0 || height <= 0 || width > CCeBitmap::kMaxDimension ||
        height > CCeBitmap::kMaxDimension) {
        return false;
    }
    const int64_t pixels = int64_t{width} * height;
    return pixels > kFuzzPixels && pixels <= CCeBitmap::kMaxPixels;
}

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
    if (size > UINT32_MAX || LargeAcceptedPicture(data, size)) {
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
