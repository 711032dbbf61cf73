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

MountedImage::~MountedImage() {
    if (adopted_) {
        return;
    }
    if (access_ == ImageAccess::ReadWrite) {
        chip_->Flush();
    }
    sim::RemoveSimulatedNand();
}

bool MountedImage::QueryGeometry(std::string& error) {
    if (FMD_Init(nullptr, nullptr, nullptr) == nullptr || !FMD_GetInfo(&geometry_)) {
        error = "the flash driver cannot reach the NAND image";
        return false;
    }
    if (geometry_.dataBytesPerSector != kNandPageSize ||
        geometry_.sectorsPerBlock != kNandPagesPerBlock || geometry_.numBlocks != kNandBlockCount) {
        error = "the flash driver reports a geometry this tool does not know";
        return false;
    }
    return true;
}

std::unique_ptr<MountedImage> MountedImage::Adopt(std::string& error) {
    SimulatedNand* chip = sim::InstalledSimulatedNand();
    if (chip == nullptr) {
        error = "no NAND chip is installed in this process";
        return nullptr;
    }
    std::unique_ptr<MountedImage> image(new MountedImage(chip, ImageAccess::ReadOnly));
    image->adopted_ = true;
    if (!image->QueryGeometry(error)) {
        return nullptr;
    }
    return image;
}

std::unique_ptr<MountedImage> MountedImage::Install(std::unique_ptr<SimulatedNand> chip,
                                                    ImageAccess access, std::string& error) {
    if (sim::InstalledSimulatedNand() != nullptr) {
        error = "another NAND image is already open in this process";
        return nullptr;
    }
    SimulatedNand* raw = chip.get();
    sim::InstallSimulatedNand(std::move(chip));
    std::unique_ptr<MountedImage> image(new MountedImage(raw, access));
    if (!image->QueryGeometry(error)) {
        return nullptr;
    }
    return image;
}

std::unique_ptr<MountedImage> MountedImage::Open(const std::filesystem::path& path,
                                                 ImageAccess access, std::string& error) {
    // The chip would create a missing image; a tool that inspects one must not.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
        error = "no NAND image at " + path.string();
        return nullptr;
    }
    if (const std::string problem = platform::sim::RegularFileProblem(path); !problem.empty()) {
        error = problem;
        return nullptr;
    }
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size != kImageBytes) {
        error = "NAND image " + path.string() + " has " + std::to_string(size) +
                " bytes; a raw image of this chip has " + std::to_string(kImageBytes) + " (" +
                std::to_string(SimulatedNand::kBlocks) + " blocks of " +
                std::to_string(SimulatedNand::kPagesPerBlock) + " pages of " +
                std::to_string(SimulatedNand::kPageSize) + " bytes)";
        return nullptr;
    }
    // Only the commands that change the chip map it writable: the others work on
    // a read-only image and can never change it.
    std::unique_ptr<SimulatedNand> chip;
    if (access == ImageAccess::ReadWrite) {
        chip = SimulatedNand::OpenImage(path, sim::NandFaults{}, error);
    } else if (auto store = sim::OpenImageFileReadOnly(path, kImageBytes, error)) {
        chip = SimulatedNand::OverStore(std::move(store), sim::NandFaults{});
    }
    if (chip == nullptr) {
        return nullptr;
    }
    return Install(std::move(chip), access, error);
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

std::string PagePlace(uint32_t page, uint32_t pagesPerBlock) {
    return "device page " + std::to_string(page) + " (block " +
           std::to_string(page / pagesPerBlock) + " page " + std::to_string(page % pagesPerBlock) +
           ")";
}

} // namespace nandtool
