#include "tools/nandtool/NandCreate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/AppName.h"
#include "flash/FlashMap.h"
#include "flash/OsSlotRecord.h"
#include "flash/RegionProgrammer.h"
#include "flash/RegionWalker.h"
#include "nand/Fmd.h"
#include "platform/LittleEndian.h"
#include "platform/Thread.h"
#include "platform/sim/DevicePaths.h"
#include "platform/sim/OutputFile.h"
#include "platform/sim/SimulatedDevice.h"
#include "tools/common/Bytes.h"
#include "tools/common/Lcg.h"
#include "tools/nandtool/FlashLayout.h"
#include "tools/nandtool/NandImage.h"
#include "tools/nandtool/NandtoolCommon.h"

namespace nandtool {

namespace {

using tools::Lcg;

// A first-stage loader page: a little code-like prologue, a text that names
// it, and the boot configuration of an image in slot "1st".
std::vector<uint8_t> FactoryBootPage() {
    std::vector<uint8_t> page(kNandPageSize, 0xFF);
    Lcg lcg(1);
    for (uint32_t at = 0; at < kBootConfigOffset; ++at) {
        page[at] = lcg.Next();
    }
    const char text[] = "first-stage boot loader (factory sample)";
    std::memcpy(page.data() + 64, text, sizeof text - 1);
    std::fill_n(page.begin() + kBootConfigOffset, kBootConfigSize, 0x00);
    BootConfigFields fields;
    fields.bootDelay = kFactoryBootDelay;
    fields.launchAddress = kFactoryImageStart;
    fields.imageStart = kFactoryImageStart;
    fields.imageLength = kOsSlotLength;
    fields.reservedSizeMiB = kReservedAreaMiB;
    PutBootConfig(page.data(), fields);
    return page;
}

// The old OS image: every page starts with a line that names it, the rest is
// filler; the header points at a record that holds the start address.
std::vector<uint8_t> FactoryOsImage() {
    std::vector<uint8_t> image(kFactoryImageBytes);
    Lcg lcg(2);
    for (uint8_t& byte : image) {
        byte = lcg.Next();
    }
    for (uint32_t page = 0; page * kNandPageSize < image.size(); ++page) {
        char line[64];
        const int n = std::snprintf(line, sizeof line, "factory OS image, page %05u\n", page);
        std::memcpy(image.data() + size_t{page} * kNandPageSize, line, size_t(n));
    }
    tools::PutOsImageHeader(image, kFactoryHeaderRecordAt, kFactoryImageStart);
    return image;
}

bool ProgramVerified(uint32_t page, const uint8_t* data) {
    std::vector<uint8_t> readBack(kNandPageSize);
    return FMD_WriteSector(page, data, nullptr, 1) && ReadPage(page, readBack.data()) &&
           std::memcmp(data, readBack.data(), kNandPageSize) == 0;
}

// Block 0 is not validated by the upgrader either: page 0 goes straight in.
bool WriteBootPage(std::ostream& err) {
    const std::vector<uint8_t> page = FactoryBootPage();
    if (!ProgramVerified(0, page.data())) {
        err << "nandtool: the boot page does not program\n";
        return false;
    }
    return true;
}

// Programs the old image into slot "1st" like the upgrader programs a region
// (every block validated and marked reserved, bad blocks skipped), padding the
// slot with erased-looking 0xFF pages. Gives the sum of the pages as stored.
bool WriteOldOsImage(uint32_t& checksum, std::ostream& err) {
    const std::vector<uint8_t> image = FactoryOsImage();
    const FlashRegion& slot = OsSlotImage(OsSlot::First);
    const FlashGeometry geometry{kNandPageSize, kNandPagesPerBlock, kNandBlockCount};
    const uint32_t pages = RegionPageCount(slot, kNandPageSize);
    const uint32_t imagePages = static_cast<uint32_t>(image.size() / kNandPageSize);
    RegionWalker walk(RegionPageSpan(slot, geometry), kNandPagesPerBlock);
    const auto validated = [](uint32_t block) {
        return ValidateBlock(block, kNandPagesPerBlock, kNandPageSize) ? BlockUse::Take
                                                                       : BlockUse::Skip;
    };
    std::vector<uint8_t> page(kNandPageSize);
    checksum = 0;
    for (uint32_t written = 0; written < pages; ++written) {
        const std::optional<uint32_t> current = walk.Next(validated);
        if (!current) {
            if (written < imagePages) {
                err << "nandtool: bad blocks push the old OS image past its slot\n";
                return false;
            }
            break; // only padding is left, and it stays out of the next region
        }
        if (written < imagePages) {
            std::memcpy(page.data(), image.data() + size_t{written} * kNandPageSize, kNandPageSize);
        } else {
            std::fill(page.begin(), page.end(), 0xFF);
        }
        if (!ProgramVerified(*current, page.data())) {
            err << "nandtool: " << PagePlace(*current, kNandPagesPerBlock) << " does not program\n";
            return false;
        }
        checksum += PageSum(page.data(), kNandPageSize);
    }
    return true;
}

} // namespace

bool WriteFactoryContent(std::string& summary, std::ostream& err) {
    uint32_t checksum = 0;
    if (!WriteBootPage(err) || !WriteOldOsImage(checksum, err)) {
        return false;
    }
    if (!WriteOsSlotRecord(kOsSlotName1st, checksum)) {
        err << "nandtool: the slot record or the checksum record of slot 1st cannot be "
               "written (no usable block in their areas)\n";
        return false;
    }
    summary = "factory content: boot page with boot configuration (start " +
              Hex(kFactoryImageStart) + "), OS image of " +
              std::to_string(kFactoryImageBytes / 1024) +
              " KiB in slot 1st, slot record naming 1st, checksum " + Hex(checksum) + "\n";
    return true;
}

namespace {

void MarkFactoryBadBlocks(MountedImage& image, const std::set<uint32_t>& blocks) {
    for (uint32_t block : blocks) {
        image.Chip().MarkFactoryBad(block);
    }
}

// The whole erased chip goes through the file system before the image is
// mapped: a disk that cannot hold it fails here with its reason, never later
// as a fault on a page of the mapping.
bool WriteErasedImage(platform::sim::OutputFile& file) {
    const std::vector<uint8_t> erased(uint64_t{SimulatedNand::kPageSize} * kNandPagesPerBlock,
                                      0xFF);
    for (uint64_t written = 0; written < kImageBytes; written += erased.size()) {
        if (!file.Write(erased)) {
            return false;
        }
    }
    return file.Flush();
}

// The NAND image of a simulated device: DEVICE/nand.img in a folder that holds
// the device's file system or its run-time folder.
bool IsDeviceImage(const std::filesystem::path& image) {
    namespace sim = platform::sim;
    std::error_code ec;
    const std::filesystem::path device = image.parent_path().empty() ? "." : image.parent_path();
    return image.filename() == sim::kDeviceImageFile &&
           (std::filesystem::is_directory(device / sim::kDeviceFsFolder, ec) ||
            std::filesystem::is_directory(device / sim::kDeviceRunFolder, ec));
}

// The device's single-instance lock, the very mutex the upgrader's entry takes:
// while a tool holds it no upgrader starts on the device, and while an upgrader
// runs the tool cannot have it.
class DeviceLock {
public:
    // Null, with the reason on `err`, when the lock is held or cannot be taken.
    static std::unique_ptr<DeviceLock> Take(const std::filesystem::path& device,
                                            std::ostream& err) {
        namespace sim = platform::sim;
        const std::filesystem::path before = sim::DeviceRoot();
        sim::SetDeviceRoot(device);
        platform::UniqueHandle mutex(platform::CreateNamedMutex(kAppName));
        const uint32_t lastError = platform::GetLastError();
        sim::SetDeviceRoot(before);
        if (mutex == nullptr) {
            err << "nandtool: cannot take the single-instance lock of the device "
                << device.string() << " (error " << lastError << ")\n";
            return nullptr;
        }
        if (lastError == platform::kErrorAlreadyExists) {
            err << "nandtool: an upgrader runs on the device " << device.string()
                << ": its NAND image is not replaced under it (try again once it has ended)\n";
            return nullptr;
        }
        return std::unique_ptr<DeviceLock>(new DeviceLock(std::move(mutex)));
    }

private:
    explicit DeviceLock(platform::UniqueHandle mutex) : mutex_(std::move(mutex)) {}
    platform::UniqueHandle mutex_;
};

} // namespace

int CreateImage(const CreateOptions& options, std::ostream& out, std::ostream& err) {
    if (options.factory && options.badBlocks.contains(0)) {
        err << "nandtool: block 0 holds the boot page and cannot be a factory bad block "
               "with --factory\n";
        return kExitError;
    }
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(options.image, ec)) &&
        !options.force) {
        err << "nandtool: " << options.image.string()
            << " already exists (use --force to replace it)\n";
        return kExitError;
    }
    // Held until the new image has taken the old one's place.
    std::unique_ptr<DeviceLock> lock;
    if (IsDeviceImage(options.image)) {
        lock = DeviceLock::Take(
            options.image.parent_path().empty() ? "." : options.image.parent_path(), err);
        if (lock == nullptr) {
            return kExitError;
        }
    }
    // The new image is made beside the target and replaces it only when complete:
    // a failure leaves the file that was there.
    platform::ErrorOr<std::unique_ptr<platform::sim::OutputFile>> created =
        platform::sim::OutputFile::Create(options.image);
    if (!created) {
        err << "nandtool: " << created.ErrorMessage() << "\n";
        return kExitError;
    }
    const std::unique_ptr<platform::sim::OutputFile> file = created.Release();
    if (!WriteErasedImage(*file)) {
        err << "nandtool: " << file->FailureText() << "\n"; // the target is left as it was
        return kExitError;
    }
    std::string factorySummary;
    {
        const platform::ErrorOr<std::unique_ptr<MountedImage>> image =
            MountedImage::Open(file->TemporaryPath(), ImageAccess::ReadWrite);
        if (!image) {
            err << "nandtool: cannot create " << options.image.string()
                << ": the new image does not open as a chip\n";
            return kExitError;
        }
        MarkFactoryBadBlocks(*image.Value(), options.badBlocks);
        if (options.factory && !WriteFactoryContent(factorySummary, err)) {
            return kExitError;
        }
    }
    if (const platform::ErrorOr<void> committed = file->Commit(); !committed) {
        err << "nandtool: " << committed.ErrorMessage() << "\n";
        return kExitError;
    }
    out << "created " << options.image.string() << ": " << kImageBytes << " bytes, erased";
    if (!options.badBlocks.empty()) {
        out << ", factory bad blocks " << FormatBlockList(options.badBlocks);
    }
    out << "\n" << factorySummary;
    return kExitOk;
}

} // namespace nandtool
