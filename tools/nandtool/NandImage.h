// A raw NAND image file opened as the chip the flash media driver reaches: the
// tool's commands then read and program it through the same FMD_ driver, ECC
// and flash-map code the upgrader uses, plus raw access for ECC statistics.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "nand/Fmd.h"
#include "nand/RawPageCheck.h"
#include "platform/ErrorOr.h"
#include "platform/sim/SimulatedNand.h"

namespace nandtool {

using platform::sim::SimulatedNand;

inline constexpr uint64_t kImageBytes = SimulatedNand::kImageSize;

enum class ImageAccess { ReadOnly, ReadWrite };

// Owns the installed chip: while it lives the FMD_ functions work on the image.
// Only one can exist at a time (the driver has one chip).
class MountedImage {
public:
    // An existing image of the right size; never creates one.
    static platform::ErrorOr<std::unique_ptr<MountedImage>> Open(const std::filesystem::path& path,
                                                                 ImageAccess access);
    // The chip already installed in this process (an in-memory chip of a test or
    // a campaign), without taking it over: it stays installed afterwards.
    static platform::ErrorOr<std::unique_ptr<MountedImage>> Adopt();
    ~MountedImage(); // flushes a writable image and uninstalls the chip (unless adopted)
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    SimulatedNand& Chip() { return *chip_; }
    const uint8_t* RawPage(uint32_t page) const;
    const FlashInfo& Geometry() const { return geometry_; }
    uint32_t PagesPerBlock() const { return geometry_.sectorsPerBlock; }
    uint32_t BytesPerPage() const { return geometry_.dataBytesPerSector; }
    uint32_t Blocks() const { return geometry_.numBlocks; }
    uint32_t Pages() const { return Blocks() * PagesPerBlock(); }
    void Flush();

private:
    MountedImage(SimulatedNand* chip, ImageAccess access);
    static platform::ErrorOr<std::unique_ptr<MountedImage>>
    Install(std::unique_ptr<SimulatedNand> chip, ImageAccess access);

    platform::ErrorOr<void> QueryGeometry();

    SimulatedNand* chip_;
    ImageAccess access_;
    bool adopted_ = false;
    FlashInfo geometry_{};
};

// A raw page's chunks against their stored codes, as the driver reads them
// (nand/RawPageCheck.h: nand::CheckRawPage).
using nand::ChunkCheck;
using nand::ChunkState;
using nand::PageCheck;
const char* ChunkStateName(ChunkState state);

// What makes a page unreadable: "chunk 2 uncorrectable, chunk 3 uncorrectable",
// or "" for a readable page.
std::string DescribeUnreadable(const PageCheck& check);

// Where a device page lies: "device page 2113 (block 33 page 1)".
std::string PagePlace(uint32_t page, uint32_t pagesPerBlock);

} // namespace nandtool
