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
#include "platform/sim/SimulatedNand.h"

namespace nandtool {

using platform::sim::SimulatedNand;

inline constexpr uint64_t kImageBytes = SimulatedNand::kImageSize;
inline constexpr uint32_t kRawPageBytes = SimulatedNand::kPageSize;
inline constexpr uint32_t kChunksPerPage = kNandPageSize / 512;
inline constexpr uint32_t kSpareInfoColumn = kNandPageSize;        // SectorInfo, 8 bytes
inline constexpr uint32_t kSpareCodeColumn = kNandPageSize + 8;    // 3 code bytes a chunk
inline constexpr uint32_t kBadBlockByteColumn = kNandPageSize + 5; // 0xFF good

enum class ImageAccess { ReadOnly, ReadWrite };

// Owns the installed chip: while it lives the FMD_ functions work on the image.
// Only one can exist at a time (the driver has one chip).
class MountedImage {
public:
    // An existing image of the right size; never creates one.
    static std::unique_ptr<MountedImage> Open(const std::filesystem::path& path, ImageAccess access,
                                              std::string& error);
    // The chip already installed in this process (an in-memory chip of a test or
    // a campaign), without taking it over: it stays installed afterwards.
    static std::unique_ptr<MountedImage> Adopt(std::string& error);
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
    static std::unique_ptr<MountedImage> Install(std::unique_ptr<SimulatedNand> chip,
                                                 ImageAccess access, std::string& error);

    bool QueryGeometry(std::string& error);

    SimulatedNand* chip_;
    ImageAccess access_;
    bool adopted_ = false;
    FlashInfo geometry_{};
};

// How one 512-byte chunk of a raw page stands against its stored code.
enum class ChunkState { Clean, Corrected, CodeError, Uncorrectable };
const char* ChunkStateName(ChunkState state);

struct ChunkCheck {
    ChunkState state = ChunkState::Clean;
    uint32_t byte = 0; // Corrected: the wrong byte and bit
    uint32_t bit = 0;
    bool operator==(const ChunkCheck&) const = default;
};

struct PageCheck {
    bool erased = false; // data and codes all 0xFF (the spare marks may be set)
    ChunkCheck chunks[kChunksPerPage];
};

// Checks a raw page (data + spare) the way the driver would, without changing it.
PageCheck CheckPageEcc(const uint8_t* rawPage);
// "chunk 2 uncorrectable, chunk 3 stored code off by one bit", or "" for a readable page.
std::string DescribeUnreadable(const PageCheck& check);

// Where a device page lies: "device page 2113 (block 33 page 1)".
std::string PagePlace(uint32_t page, uint32_t pagesPerBlock);

} // namespace nandtool
