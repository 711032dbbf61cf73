// The device settings (device.conf) over arbitrary text: either settings whose
// every value is in range, or a refusal that names a line of the text.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/sim/DeviceConfig.h"
#include "platform/sim/NandFaults.h"
#include "platform/sim/SimulatedNand.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using platform::sim::ConfigError;
using platform::sim::DeviceConfig;

constexpr uint32_t kBlocks = platform::sim::SimulatedNand::kBlocks;
// Page numbers run over the whole chip, so program failures and read flips are held against this
// limit and not against the pages of one block.
constexpr uint32_t kPages = kBlocks * platform::sim::SimulatedNand::kPagesPerBlock;

// Right and bottom are exclusive: 720,400,800,480 fits into the corner, while a rectangle with
// left equal to right is refused as empty.
bool InsideScreen(const platform::Rect& r) {
    return r.left >= 0 && r.top >= 0 && r.right <= 800 && r.bottom <= 480 && r.left < r.right &&
           r.top < r.bottom;
}

void CheckInRange(const DeviceConfig& config) {
    // Builds a predicate for a limit. The inner lambda copies the limit, so it stays valid after
    // the outer call returns.
    const auto below = [](uint32_t limit) { return [limit](uint32_t n) { return n < limit; }; };
    QXFUZZ_CHECK(std::all_of(config.badBlocks.begin(), config.badBlocks.end(), below(kBlocks)));
    QXFUZZ_CHECK(std::all_of(config.eraseFails.begin(), config.eraseFails.end(), below(kBlocks)));
    QXFUZZ_CHECK(
        std::all_of(config.programFails.begin(), config.programFails.end(), below(kPages)));
    for (const auto& flip : config.readFlips) {
        // The chunk may equal kSpareFlipChunk, so this bound is inclusive, unlike the page's.
        QXFUZZ_CHECK(flip.page < kPages && flip.chunk <= platform::sim::kSpareFlipChunk &&
                     (flip.bits == 1 || flip.bits == 2));
        // The byte limit depends on the chunk, so the chunk is checked first.
        QXFUZZ_CHECK(flip.byte < platform::sim::FlipChunkBytes(flip.chunk) && flip.bit < 8);
    }
    for (const auto& region : config.gesture.regions) {
        QXFUZZ_CHECK(InsideScreen(region));
    }
    QXFUZZ_CHECK(config.gesture.threshold1 >= 0 && config.gesture.threshold2 >= 0);
    for (const auto& [store, path] : config.stores) {
        QXFUZZ_CHECK((store == "DSK1" || store == "DSK2") && !path.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::QuietProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    // Only ConfigError counts as a refusal; an exception of another type leaves the function and
    // ends the run as a finding.
    try {
        const DeviceConfig config = platform::sim::ParseDeviceConfig(text);
        CheckInRange(config);
        const platform::sim::NandFaults faults = platform::sim::FaultsFromConfig(config);
        // No flip may be dropped or doubled on the way to the chip's faults.
        QXFUZZ_CHECK(faults.readFlips.size() == config.readFlips.size());
    } catch (const ConfigError& error) {
        QXFUZZ_CHECK(error.line >= 1 && error.line <= lines);
        QXFUZZ_CHECK(std::string_view(error.what())
                         .starts_with("device.conf line " + std::to_string(error.line) + ": "));
    }
    return 0;
}
