#include "tools/nandtool/NandImage.h"

#include <system_error>
#include <utility>

#include "platform/sim/InstalledNand.h"
#include "platform/sim/NandImageStore.h"
#include "platform/sim/OutputFile.h"

namespace nandtool {

namespace sim = platform::sim;

MountedImage::MountedImage(SimulatedNand* chip, ImageAccess access)
    : chip_(chip), access_(access) {}

// Flushing comes before removal, since the process-wide slot owns the chip and chip_ must not be
// used afterwards. An adopted chip is left as it is.
MountedImage::~MountedImage() {
    if (adopted_) {
        return;
    }
    if (access_ == ImageAccess::ReadWrite) {
        chip_->Flush();
    }
    sim::RemoveSimulatedNand();
}

platform::ErrorOr<void> MountedImage::QueryGeometry() {
    if (FMD_Init(nullptr, nullptr, nullptr) == nullptr || !FMD_GetInfo(&geometry_)) {
        return platform::Error("the flash driver cannot reach the NAND image");
    }
    if (geometry_.dataBytesPerSector != kNandPageSize ||
        geometry_.sectorsPerBlock != kNandPagesPerBlock || geometry_.numBlocks != kNandBlockCount) {
        return platform::Error("the flash driver reports a geometry this tool does not know");
    }
    return {};
}

platform::ErrorOr<std::unique_ptr<MountedImage>> MountedImage::Adopt() {
    SimulatedNand* chip = sim::InstalledSimulatedNand();
    if (chip == nullptr) {
        return platform::Error("no NAND chip is installed in this process");
    }
    std::unique_ptr<MountedImage> image(new MountedImage(chip, ImageAccess::ReadOnly));
    image->adopted_ = true;
    if (const platform::ErrorOr<void> queried = image->QueryGeometry(); !queried) {
        return queried.Error();
    }
    return image;
}

platform::ErrorOr<std::unique_ptr<MountedImage>>
MountedImage::Install(std::unique_ptr<SimulatedNand> chip, ImageAccess access) {
    if (sim::InstalledSimulatedNand() != nullptr) {
        return platform::Error("another NAND image is already open in this process");
    }
    SimulatedNand* raw = chip.get();
    sim::InstallSimulatedNand(std::move(chip));
    std::unique_ptr<MountedImage> image(new MountedImage(raw, access));
    if (const platform::ErrorOr<void> queried = image->QueryGeometry(); !queried) {
        return queried.Error();
    }
    return image;
}

platform::ErrorOr<std::unique_ptr<MountedImage>>
MountedImage::Open(const std::filesystem::path& path, ImageAccess access) {
    // The chip would create a missing image; a tool that inspects one must not.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
        return platform::Error("no NAND image at " + path.string());
    }
    if (const std::string problem = platform::sim::RegularFileProblem(path); !problem.empty()) {
        return platform::Error(problem);
    }
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size != kImageBytes) {
        return platform::Error("NAND image " + path.string() + " has " + std::to_string(size) +
                               " bytes; a raw image of this chip has " +
                               std::to_string(kImageBytes) + " (" +
                               std::to_string(SimulatedNand::kBlocks) + " blocks of " +
                               std::to_string(SimulatedNand::kPagesPerBlock) + " pages of " +
                               std::to_string(SimulatedNand::kPageSize) + " bytes)");
    }
    // Only the commands that change the chip map it writable: the others work on
    // a read-only image and can never change it.
    if (access == ImageAccess::ReadWrite) {
        platform::ErrorOr<std::unique_ptr<SimulatedNand>> chip =
            SimulatedNand::OpenImage(path, sim::NandFaults{});
        if (!chip) {
            return chip.Error();
        }
        return Install(chip.Release(), access);
    }
    platform::ErrorOr<std::unique_ptr<sim::NandImageStore>> store =
        sim::OpenImageFileReadOnly(path, kImageBytes);
    if (!store) {
        return store.Error();
    }
    return Install(SimulatedNand::OverStore(store.Release(), sim::NandFaults{}), access);
}

const uint8_t* MountedImage::RawPage(uint32_t page) const {
    return chip_->Page(page);
}

void MountedImage::Flush() {
    chip_->Flush();
}

const char* ChunkStateName(ChunkState state) {
    switch (state) {
    case ChunkState::Clean:
        return "clean";
    case ChunkState::Corrected:
        return "one data bit wrong (correctable)";
    case ChunkState::CodeError:
        return "stored code off by one bit (the data is intact and reads)";
    case ChunkState::Uncorrectable:
        return "uncorrectable";
    }
    return "?";
}

std::string DescribeUnreadable(const PageCheck& check) {
    std::string text;
    for (uint32_t k = 0; k < nand::kChunksPerSector; ++k) {
        const ChunkState state = check.chunks[k].state;
        if (!nand::Readable(state)) {
            text += (text.empty() ? "chunk " : ", chunk ") + std::to_string(k) + " " +
                    ChunkStateName(state);
        }
    }
    return text;
}

// Pages are numbered across the whole chip, so a division gives the block: page 200 at 64 pages a
// block is block 3 page 8. pagesPerBlock must not be 0.
std::string PagePlace(uint32_t page, uint32_t pagesPerBlock) {
    return "device page " + std::to_string(page) + " (block " +
           std::to_string(page / pagesPerBlock) + " page " + std::to_string(page % pagesPerBlock) +
           ")";
}

} // namespace nandtool
