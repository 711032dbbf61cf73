#include "tools/campaign/CampaignRig.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <system_error>

#include "archive/CCeFile.h"
#include "flash/BlockZeroCopy.h"
#include "flash/FlashContext.h"
#include "nand/Fmd.h"
#include "nand/RawPageCheck.h"
#include "package/PackageHeader.h"
#include "package/UpgradeContext.h"
#include "package/UpgradeSteps.h"
#include "platform/Debug.h"
#include "platform/NandPort.h"
#include "platform/Text.h"
#include "platform/sim/DebugLines.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/DevicePaths.h"
#include "platform/sim/FileFaults.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/NandImageStore.h"
#include "tools/campaign/AppFiles.h"
#include "tools/common/Bytes.h"
#include "tools/fwpack/lib/PackageBuilder.h"
#include "tools/nandtool/FlashLayout.h"
#include "tools/nandtool/NandImage.h"
#include "tools/nandtool/NandInfo.h"
#include "tools/nandtool/NandtoolCommon.h"
#include "ui/MessageTexts.h"

namespace campaign {

namespace fs = std::filesystem;
namespace sim = platform::sim;

namespace {

constexpr uint32_t kPagesPerBlock = SimulatedNand::kPagesPerBlock;
constexpr uint32_t kRawBlockBytes = platform::sim::nand_geometry::kBlockBytes;

// Reads do not count. The sum is also the number the next erase or program will get, counted from
// 0, and the spans are recorded in these numbers.
uint64_t OperationsDone(const SimulatedNand& chip) {
    return chip.Counters().blockErases + chip.Counters().pagePrograms;
}

// The controller as the steps see it: panels and changed percentages recorded,
// the steps that ran and their results, and for the flash steps of interest the
// operations they carried out (by the steps' own events).
class RecordingController final : public tools::RecordingContext, public UpgradeStepObserver {
public:
    RecordingController(UpgradeOutcome& outcome, const SimulatedNand& chip)
        : RecordingContext(outcome.panels), outcome_(outcome), chip_(chip) {}
    void ReportProgress(int32_t percent, bool isNew) override {
        if (isNew && (outcome_.progress.empty() || outcome_.progress.back() != percent)) {
            outcome_.progress.push_back(percent);
        }
    }
    void FlashStepStarted(FlashStep step) override {
        CloseSpan();
        switch (step) {
        case FlashStep::BootPage:
            OpenSpan(outcome_.spans.blockZero);
            break;
        case FlashStep::BootConfig:
            OpenSpan(outcome_.spans.blockZero, &outcome_.spans.bootConfig);
            break;
        case FlashStep::Records:
            OpenSpan(outcome_.spans.slotRecord);
            break;
        case FlashStep::BootLoader:
            OpenSpan(outcome_.spans.bootLoader);
            break;
        case FlashStep::BootLogo:
            OpenSpan(outcome_.spans.bootLogo);
            break;
        case FlashStep::EmergencyLogo:
            OpenSpan(outcome_.spans.emergencyLogo);
            break;
        default:
            break;
        }
    }
    void StepStarted(UpgradeStep step) override {
        (step == UpgradeStep::Os ? outcome_.osStepRan : outcome_.appStepRan) = true;
        if (step != UpgradeStep::Os) {
            outcome_.appFirstWrite = sim::FileWritesTaken();
        }
    }
    void StepFinished(UpgradeStep step, int32_t result) override {
        CloseSpan();
        (step == UpgradeStep::Os ? outcome_.result : outcome_.appResult) = result;
    }

private:
    void OpenSpan(std::vector<uint64_t>& span, std::vector<uint64_t>* also = nullptr) {
        span_ = &span;
        also_ = also;
        spanStart_ = OperationsDone(chip_);
    }
    // The operations since the span opened belong to it.
    void CloseSpan() {
        for (std::vector<uint64_t>* span : {span_, also_}) {
            for (uint64_t op = spanStart_; span != nullptr && op < OperationsDone(chip_); ++op) {
                span->push_back(op);
            }
        }
        span_ = nullptr;
        also_ = nullptr;
    }

    UpgradeOutcome& outcome_;
    const SimulatedNand& chip_;
    std::vector<uint64_t>* span_ = nullptr;
    std::vector<uint64_t>* also_ = nullptr;
    uint64_t spanStart_ = 0;
};

} // namespace

// The rig's raw flash, kept for the rig's life: every chip the rig installs
// works on it through a store of its own, so that a fresh chip (power on,
// counters zero) costs no new image. The blocks a chip reached since the last
// restore are noted, so that a restore rewrites only those and the blocks a
// snapshot brings.
class RigFlash {
public:
    RigFlash()
        : bytes_(size_t{SimulatedNand::kBlocks} * kRawBlockBytes, 0xFF),
          reached_(SimulatedNand::kBlocks, false), held_(SimulatedNand::kBlocks, false) {}

    // The store a chip is made over; the chip's every access goes through Block.
    class Store final : public sim::NandImageStore {
    public:
        explicit Store(RigFlash& flash) : flash_(flash) {}
        uint8_t* Block(uint32_t block) override {
            flash_.reached_[block] = true;
            return flash_.Raw(block);
        }
        void Flush() override {}

    private:
        RigFlash& flash_;
    };

    uint8_t* Raw(uint32_t block) { return bytes_.data() + size_t{block} * kRawBlockBytes; }
    const uint8_t* Raw(uint32_t block) const {
        return bytes_.data() + size_t{block} * kRawBlockBytes;
    }

    // The content of `blocks` (raw, whole blocks), every other block erased.
    void Restore(const std::map<uint32_t, Bytes>* blocks) {
        for (uint32_t block = 0; block < SimulatedNand::kBlocks; ++block) {
            const Bytes* raw = nullptr;
            if (blocks != nullptr) {
                const auto found = blocks->find(block);
                raw = found == blocks->end() ? nullptr : &found->second;
            }
            if (raw != nullptr) {
                std::memcpy(Raw(block), raw->data(), kRawBlockBytes);
            } else if (reached_[block] || held_[block]) {
                std::memset(Raw(block), 0xFF, kRawBlockBytes);
            }
            held_[block] = raw != nullptr;
            reached_[block] = false;
        }
    }

private:
    std::vector<uint8_t> bytes_;
    std::vector<bool> reached_; // a chip reached the block since the last restore
    std::vector<bool> held_;    // the last restore put content there
};

namespace {

// A fresh chip over the rig's flash with these blocks' raw content and the
// file system powered on; a power cut leaves the process running (the chip
// and the file system only stop taking changes).
void InstallWithContent(RigFlash& flash, const std::map<uint32_t, Bytes>* blocks,
                        const NandFaults& faults, const sim::FileFaults& files) {
    // The chip that worked on the flash goes first.
    sim::RemoveSimulatedNand();
    flash.Restore(blocks);
    std::unique_ptr<SimulatedNand> chip =
        SimulatedNand::OverStore(std::make_unique<RigFlash::Store>(flash), faults);
    // A factory bad block keeps its mark whatever the content says.
    for (uint32_t block : faults.badBlocks) {
        chip->MarkFactoryBad(block);
    }
    // One device, one power, as in a host run.
    SimulatedNand* const installed = chip.get();
    chip->SetPowerCutHandler([] { sim::CutFilePower(); });
    sim::SetFileFaults(files);
    sim::SetFilePowerCutAction([installed] { installed->CutPower(); });
    sim::InstallSimulatedNand(std::move(chip));
}

bool RawBlockErased(const uint8_t* raw) {
    return raw[0] == 0xFF && std::memcmp(raw, raw + 1, kRawBlockBytes - 1) == 0;
}

// Clears the faults and mounts the installed chip for the nandtool read-backs.
// Lasting flips of block marks stay: the boot loader reads the marks as the
// upgrade did. Every other flip disturbs one reading, the flash keeps its data.
std::unique_ptr<nandtool::MountedImage> MountForReading(SimulatedNand& chip) {
    NandFaults kept;
    for (const platform::sim::ReadFlip& flip : chip.Faults().readFlips) {
        if (LastingMarkFlip(flip)) {
            kept.readFlips.push_back(flip);
        }
    }
    chip.SetFaults(kept);
    platform::ErrorOr<std::unique_ptr<nandtool::MountedImage>> adopted =
        nandtool::MountedImage::Adopt();
    return adopted ? adopted.Release() : nullptr;
}

// Takes one draw per byte and keeps its low 8 bits. The standard fixes the sequence of mt19937, so
// a seed gives the same bytes on every platform.
Bytes SeededBytes(size_t size, std::mt19937& random) {
    Bytes bytes(size);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

} // namespace

bool LastingMarkFlip(const platform::sim::ReadFlip& flip) {
    if (flip.once || flip.chunk != platform::sim::kSpareFlipChunk ||
        flip.page % kPagesPerBlock != 0) {
        return false;
    }
    // Either bit a flip inverts may land on a mark (the second of two bits lies
    // 283 bytes on, wrapping in the 64 spare bytes): any bit of the bad-block
    // byte, the reserved and read-only bits of the OEM flags.
    for (uint32_t which = 0; which < flip.bits; ++which) {
        const auto [byte, bit] = platform::sim::FlipPlace(flip, which);
        const uint8_t mask = static_cast<uint8_t>(1u << bit);
        if (byte == kBadBlockSpareByte ||
            (byte == kOemFlagsSpareByte &&
             (mask & (OEM_BLOCK_RESERVED | OEM_BLOCK_READONLY)) != 0)) {
            return true;
        }
    }
    return false;
}

bool KeepsLastingMarkFlips(const NandFaults& faults) {
    return std::any_of(faults.readFlips.begin(), faults.readFlips.end(), LastingMarkFlip);
}

// Null means that the block was erased when the snapshot was taken, not that the number is wrong.
const Bytes* ChipSnapshot::Block(uint32_t block) const {
    const auto found = blocks_.find(block);
    return found == blocks_.end() ? nullptr : &found->second;
}

OsImages SmallOsImages(uint32_t seed, uint32_t imageStart, const ImageSizes& sizes) {
    std::mt19937 random(seed);
    OsImages images;
    // At least 0x200 bytes, so that the header record at 0x100 lies inside the image however small
    // a size is asked for. All images draw from one generator, so changing the order of these
    // calls or one size also changes the content of the images after it.
    Bytes nk = SeededBytes(std::max<uint32_t>(sizes.nk, 0x200), random);
    constexpr uint32_t kHeaderRecordAt = 0x100;
    tools::PutOsImageHeader(nk, kHeaderRecordAt, imageStart);
    images["NK.NB0"] = std::move(nk);
    images["MBOOT.NB0"] = SeededBytes(sizes.mboot, random);
    images["BOOTLOGO.BIN"] = SeededBytes(sizes.logo, random);
    images["EMERGENCY.BIN"] = SeededBytes(sizes.logo, random);
    images["NAND.NB0"] = SeededBytes(sizes.nandPage, random);
    return images;
}

Bytes BuildOsPackage(const OsImages& images) {
    fwpack::PackageInput input;
    input.osImages = images;
    input.osVersion = u"CAMPAIGN";
    return fwpack::BuildPackage(input);
}

namespace {

// The device folders of the rigs alive now.
struct LiveFolders {
    std::mutex mutex;
    std::set<fs::path> folders;
};

// Never freed, so no static destructor can take the list away from a signal that arrives while the
// process is ending.
LiveFolders& Live() {
    static LiveFolders* const live = new LiveFolders(); // used until the process ends
    return *live;
}

} // namespace

void RemoveLiveRigFolders() {
    LiveFolders& live = Live();
    // Held until the list is cleared, so a rig being made or destroyed on another thread waits
    // meanwhile.
    std::lock_guard lock(live.mutex);
    // The campaign's own thread goes on upgrading meanwhile and may make a
    // folder again below one that is being removed: the removal is repeated
    // until the device folder is gone (nothing makes that one again).
    for (const fs::path& root : live.folders) {
        std::error_code ec;
        // The limit of 100 passes lets the process end even if a folder cannot be removed.
        for (int pass = 0; pass < 100 && fs::exists(root, ec); ++pass) {
            tools::DeviceFolder::Remove(root);
        }
    }
    live.folders.clear();
}

CampaignRig::CampaignRig() : flash_(std::make_unique<RigFlash>()), timeScale_(sim::GetTimeScale()) {
    // The upgrade's own waits (the application step pauses before every
    // entry) take no real time worth speaking of.
    sim::SetTimeScale(std::max(timeScale_, kCampaignTimeScale));
    {
        std::lock_guard lock(Live().mutex);
        Live().folders.insert(folder_.Root());
    }
    platform::sim::SetDebugToStderr(false);
    InstallErasedChip();
}

CampaignRig::~CampaignRig() {
    sim::SetTimeScale(timeScale_);
    sim::SetFilePowerCutAction({});
    sim::SetFileFaults({});
    sim::RemoveSimulatedNand();
    std::lock_guard lock(Live().mutex);
    Live().folders.erase(folder_.Root());
    // Under the lock: a signal never finds the folder off the list but still there.
    tools::DeviceFolder::Remove(folder_.Root());
}

fs::path CampaignRig::AppFolder() const {
    return folder_.Root() / "fs" / "NAND Flash";
}

fs::path CampaignRig::PackagePath() const {
    return folder_.Root() / "fs" / "SD Card" / "VTQX40FWDATA.FWD";
}

void CampaignRig::PutPackage(const Bytes& package) {
    std::ofstream out(PackagePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(package.data()),
              static_cast<std::streamsize>(package.size()));
}

bool CampaignRig::ReadExpected(nandtool::PackageImages& images, std::string& error) const {
    platform::ErrorOr<nandtool::PackageImages> read = nandtool::ReadPackageImages(PackagePath());
    if (!read) {
        error = read.ErrorMessage();
        return false;
    }
    images = read.Release();
    return true;
}

void CampaignRig::InstallErasedChip(const NandFaults& faults) {
    InstallWithContent(*flash_, nullptr, faults, {});
}

namespace {

fs::path BlockZeroCopyHostPath() {
    // An empty path when the device path has no place on the host; the existence test in Snapshot
    // then finds no file.
    return sim::MapDevicePath(kBlockZeroCopyPath).value_or(fs::path());
}

} // namespace

void CampaignRig::Restore(const ChipSnapshot& snapshot, const NandFaults& faults,
                          const sim::FileFaults& files) {
    InstallWithContent(*flash_, &snapshot.blocks_, faults, files);
    const fs::path copy = BlockZeroCopyHostPath();
    std::error_code ec;
    if (snapshot.blockZeroCopy_) {
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(snapshot.blockZeroCopy_->data()),
                  static_cast<std::streamsize>(snapshot.blockZeroCopy_->size()));
    } else {
        fs::remove(copy, ec);
    }
}

ChipSnapshot CampaignRig::Snapshot() const {
    ChipSnapshot snapshot;
    for (uint32_t block = 0; block < SimulatedNand::kBlocks; ++block) {
        const uint8_t* raw = flash_->Raw(block);
        if (!RawBlockErased(raw)) {
            snapshot.blocks_.emplace(block, Bytes(raw, raw + kRawBlockBytes));
        }
    }
    const fs::path copy = BlockZeroCopyHostPath();
    std::error_code ec;
    if (fs::exists(copy, ec)) {
        std::ifstream in(copy, std::ios::binary);
        snapshot.blockZeroCopy_ = Bytes(std::istreambuf_iterator<char>(in), {});
    }
    return snapshot;
}

SimulatedNand& CampaignRig::Chip() {
    return *sim::InstalledSimulatedNand();
}

UpgradeOutcome CampaignRig::RunUpgrade() {
    UpgradeOutcome outcome;
    SimulatedNand& chip = Chip();
    // Operation numbers start at 0 in each run, so the spans and flashOperations of one outcome
    // fit together and can be compared between runs from the same snapshot.
    chip.ResetCounters();
    try {
        RecordingController controller(outcome, chip);
        // Anything but 1 is a refused package: no step runs, and the fields for the steps keep
        // their initial values.
        outcome.headerAccepted = CheckPackageHeader(controller) == 1;
        if (outcome.headerAccepted) {
            outcome.updateKind = controller.updateKind;
            outcome.upgradeResult = RunUpgradeSteps(controller, &controller);
        }
    } catch (const std::exception& e) {
        // A thrown exception becomes a result of the run, so the campaign can go on. The outcome
        // lives outside the try block and keeps what the controller recorded before the throw.
        outcome.crashed = true;
        outcome.crash = e.what();
    } catch (...) {
        outcome.crashed = true;
        outcome.crash = "unknown exception";
    }
    // Either side may report the cut, so both are asked.
    outcome.powerCut = chip.PowerCut() || sim::FilePowerCut();
    outcome.flashOperations = OperationsDone(chip);
    outcome.fileWrites = sim::FileWritesTaken();
    return outcome;
}

nandtool::VerifyReport CampaignRig::Verify(const nandtool::PackageImages& expected) {
    const auto image = MountForReading(Chip());
    if (image == nullptr) {
        nandtool::VerifyReport report;
        // A chip that cannot be mounted is entered as a mismatch, so a report without mismatches
        // also means the chip could be read.
        report.mismatches.push_back({"chip", {}, {}, {}, {}, {}, "the chip cannot be mounted"});
        return report;
    }
    return nandtool::VerifyImage(*image, expected);
}

std::optional<OsSlot> CampaignRig::ReadSlotRecord() {
    const auto image = MountForReading(Chip());
    if (image == nullptr) {
        return std::nullopt;
    }
    const nandtool::SlotRecordReport record = nandtool::InspectSlotRecord(*image);
    // A missing record and one with a wrong magic value both count as no slot, the same as a chip
    // that cannot be mounted.
    if (!record.block || !record.magicValid) {
        return std::nullopt;
    }
    return record.slot;
}

BootAgreement CampaignRig::JudgeBootConfiguration(OsSlot unrecorded) {
    BootAgreement agreement;
    const auto image = MountForReading(Chip());
    if (image == nullptr) {
        agreement.text = "the chip cannot be mounted";
        return agreement;
    }
    Bytes page(image->BytesPerPage());
    if (nand::CheckRawPage(image->RawPage(0)).erased) {
        agreement.text = "page 0 of block 0 is erased";
        return agreement;
    }
    if (!nandtool::ReadPage(0, page.data())) {
        agreement.text = "page 0 of block 0 does not read";
        return agreement;
    }
    agreement.judged = true;
    const BootConfigFields fields = ParseBootConfig(page.data());
    const nandtool::SlotRecordReport record = nandtool::InspectSlotRecord(*image);
    const bool recorded = record.block && record.magicValid && record.slot;
    const OsSlot slot = recorded ? *record.slot : unrecorded;
    const std::optional<uint32_t> start = nandtool::ProgrammedImageStart(
        nandtool::WalkRegion(OsSlotImage(slot)), image->BytesPerPage());
    const std::string which = std::string("slot ") + OsSlotName(slot) +
                              (recorded ? " (the record names it)" : " (no record; the device's)");
    if (!start) {
        agreement.text = "boot configuration LaunchAddress " +
                         platform::HexNumber(fields.launchAddress) + ", but " + which +
                         " holds no image with a start address";
        return agreement;
    }
    agreement.agrees = fields.launchAddress == *start && fields.imageStart == *start &&
                       fields.imageLength == kOsSlotLength;
    if (!agreement.agrees) {
        agreement.text = "boot configuration LaunchAddress " +
                         platform::HexNumber(fields.launchAddress) + ", dwImageStart " +
                         platform::HexNumber(fields.imageStart) + ", dwImageLength " +
                         platform::HexNumber(fields.imageLength) + ", but " + which +
                         " holds an image starting at " + platform::HexNumber(*start) +
                         " (length " + platform::HexNumber(kOsSlotLength) + ")";
    }
    return agreement;
}

std::array<bool, 2> CampaignRig::SlotsIntact() {
    const auto image = MountForReading(Chip());
    if (image == nullptr) {
        // A chip that cannot be mounted counts as two damaged slots.
        return {false, false};
    }
    const nandtool::InfoReport report =
        nandtool::InspectImage(*image, nandtool::ScanRange::RawArea);
    return {report.checksums[0].Matches(), report.checksums[1].Matches()};
}

bool CampaignRig::SlotHolds(OsSlot slot, const Bytes& image) {
    const auto mounted = MountForReading(Chip());
    if (mounted == nullptr) {
        return false;
    }
    const nandtool::RegionWalk walk = nandtool::WalkRegion(OsSlotImage(slot));
    const nandtool::PaddedImage padded(image, mounted->BytesPerPage());
    // The region has fewer usable pages than the image needs, so it cannot hold all of it.
    if (walk.pages.size() < padded.ImagePages()) {
        return false;
    }
    Bytes expected(mounted->BytesPerPage());
    Bytes found(mounted->BytesPerPage());
    // Runs over the whole region and not just the image's pages, so the pages behind the image
    // must match the padding as well. An unreadable page counts as different.
    for (uint32_t i = 0; i < walk.pages.size(); ++i) {
        padded.Page(i, expected.data());
        if (!nandtool::ReadPage(walk.pages[i], found.data()) || found != expected) {
            return false;
        }
    }
    return true;
}

std::vector<uint32_t> CampaignRig::ChangedBlocks(const ChipSnapshot& before, uint32_t first,
                                                 uint32_t end) const {
    std::vector<uint32_t> changed;
    for (uint32_t block = first; block < end && block < SimulatedNand::kBlocks; ++block) {
        const Bytes* raw = before.Block(block);
        const uint8_t* now = flash_->Raw(block);
        if (raw != nullptr ? std::memcmp(now, raw->data(), kRawBlockBytes) != 0
                           : !RawBlockErased(now)) {
            changed.push_back(block);
        }
    }
    return changed;
}

std::pair<uint32_t, uint32_t> CampaignRig::SlotBlocks(OsSlot slot) {
    const FlashRegion& region = OsSlotImage(slot);
    return {region.startOffset / kNandBlockSize,
            static_cast<uint32_t>(RegionLimitOffset(region.startOffset) / kNandBlockSize)};
}

bool CampaignRig::BlockZeroErased() const {
    const uint8_t* page0 = sim::InstalledSimulatedNand()->Page(0);
    return nand::CheckRawPage(page0).erased;
}

SingleCopyContent CampaignRig::ReadSingleCopyRegions() {
    SingleCopyContent content;
    const auto mounted = MountForReading(Chip());
    if (mounted == nullptr) {
        // An empty map, which a caller has to tell apart from regions that were read.
        return content;
    }
    auto read = [&](const std::vector<uint32_t>& pages) {
        RegionPages found;
        Bytes page(mounted->BytesPerPage());
        for (uint32_t at : pages) {
            // An unreadable page becomes an empty entry instead of being left out, so the later
            // pages keep their positions for the comparison.
            found.push_back(nandtool::ReadPage(at, page.data()) ? page : Bytes{});
        }
        return found;
    };
    const uint32_t bootPage =
        RegionStartPage(FlashMapItem(FlashItem::BootPage), mounted->BytesPerPage());
    // Block 0 is listed page by page from the boot page, for the length of one block; the other
    // regions take their pages from WalkRegion.
    std::vector<uint32_t> blockZero(mounted->PagesPerBlock());
    for (uint32_t i = 0; i < blockZero.size(); ++i) {
        blockZero[i] = bootPage + i;
    }
    content[SingleCopyRegion::BlockZero] = read(blockZero);
    content[SingleCopyRegion::BootLoader] =
        read(nandtool::WalkRegion(FlashMapItem(FlashItem::BootLoader)).pages);
    content[SingleCopyRegion::BootLogo] =
        read(nandtool::WalkRegion(FlashMapItem(FlashItem::BootLogo)).pages);
    content[SingleCopyRegion::EmergencyLogo] =
        read(nandtool::WalkRegion(FlashMapItem(FlashItem::EmergencyLogo)).pages);
    return content;
}

const char* SingleCopyRegionName(SingleCopyRegion region) {
    switch (region) {
    case SingleCopyRegion::BlockZero:
        return "block 0";
    case SingleCopyRegion::BootLoader:
        return FlashMapItem(FlashItem::BootLoader).name;
    case SingleCopyRegion::BootLogo:
        return FlashMapItem(FlashItem::BootLogo).name;
    case SingleCopyRegion::EmergencyLogo:
        return FlashMapItem(FlashItem::EmergencyLogo).name;
    }
    return "?";
}

// Returns a reference into `spans`, which must outlive its use. The block 0 case leaves the switch
// and shares the final return, so each path yields a valid list.
const std::vector<uint64_t>& SingleCopySpan(const StepSpans& spans, SingleCopyRegion region) {
    switch (region) {
    case SingleCopyRegion::BootLoader:
        return spans.bootLoader;
    case SingleCopyRegion::BootLogo:
        return spans.bootLogo;
    case SingleCopyRegion::EmergencyLogo:
        return spans.emergencyLogo;
    case SingleCopyRegion::BlockZero:
        break;
    }
    return spans.blockZero;
}

namespace {

bool ErasedPage(const Bytes& page) {
    // all_of is true for an empty range, so without the first test an unreadable page would pass
    // as erased.
    return !page.empty() &&
           std::all_of(page.begin(), page.end(), [](uint8_t b) { return b == 0xFF; });
}

// The same content page by page. A block that turned bad shortens the walk (the
// pages behind it move on towards the region's limit): the pages one side has
// beyond the other's end must then be erased or padding (programming repeats
// one page buffer after the image's end), no content lost or added.
bool SameContent(const RegionPages& now, const RegionPages& reference) {
    // Pages A B C C against A B C C C are the same: the first four agree and the fifth repeats the
    // one before it. A B against A B C differ, because C is neither erased nor a repeat of B. It
    // does not matter which side is longer.
    const size_t common = std::min(now.size(), reference.size());
    if (!std::equal(now.begin(), now.begin() + common, reference.begin())) {
        return false;
    }
    const RegionPages& longer = now.size() > reference.size() ? now : reference;
    for (size_t page = common; page < longer.size(); ++page) {
        // Page 0 has no page before it to repeat, so against an empty list it must be erased.
        // Empty entries never pass as padding, even when two unreadable pages follow each other.
        const bool padding = page != 0 && !longer[page].empty() && longer[page] == longer[page - 1];
        if (!padding && !ErasedPage(longer[page])) {
            return false;
        }
    }
    return true;
}

} // namespace

bool RegionHolds(const RegionPages& now, const RegionPages& reference) {
    return SameContent(now, reference);
}

RegionVerdict JudgeRegion(const RegionPages& now, const RegionPages& before,
                          const RegionPages& after) {
    // The old content is tested first, so a region that the upgrade does not change is judged Old
    // even though it also matches `after`. For Neither, the page given is the first that differs
    // from `before`, not from `after`.
    if (SameContent(now, before)) {
        return {RegionState::Old, 0};
    }
    if (SameContent(now, after)) {
        return {RegionState::New, 0};
    }
    return {RegionState::Neither, FirstDifferentPage(now, before)};
}

// Pages A B C against A X C give 1. If one list is the beginning of the other, the result is the
// length of the shorter, which is no valid index into it.
uint32_t FirstDifferentPage(const RegionPages& now, const RegionPages& reference) {
    uint32_t page = 0;
    while (page < now.size() && page < reference.size() && now[page] == reference[page]) {
        ++page;
    }
    return page;
}

bool CampaignRig::ProgramPages(uint32_t firstPage, const Bytes& data) {
    constexpr uint32_t kPage = SimulatedNand::kDataSize;
    // A size that is no whole number of pages is refused before the flash driver is started.
    if (data.size() % kPage != 0 || FMD_Init(nullptr, nullptr, nullptr) == nullptr) {
        return false;
    }
    for (uint32_t i = 0; i < data.size() / kPage; ++i) {
        // Nothing is erased here, and NAND programming can only clear bits, so the target pages
        // must be erased beforehand. Pages written before a failure stay written.
        if (!FMD_WriteSector(firstPage + i, data.data() + size_t{i} * kPage, nullptr, 1)) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> CampaignRig::StagingFilesLeft() const {
    std::vector<std::string> left;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(AppFolder(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The test takes paths as they stand in a FileTree, relative to the application folder,
        // while the report names them from the device's root: "NK.NB0" is listed as "NAND
        // Flash/NK.NB0".
        if (IsStagingOrTemporary(it->path().lexically_relative(AppFolder()).generic_string())) {
            left.push_back(it->path().lexically_relative(folder_.Root() / "fs").string());
        }
    }
    return left;
}

std::string SlotText(std::optional<OsSlot> slot) {
    return slot ? OsSlotName(*slot) : "none";
}

std::string PanelText(const std::vector<Panel>& panels) {
    if (panels.empty()) {
        return "no panel";
    }
    std::string text;
    for (const Panel& panel : panels) {
        // The separator depends on the text so far, so none stands before the first panel: two
        // panels read "title/text, title/text".
        text += (text.empty() ? "" : ", ") + panel.title + "/" + panel.text;
    }
    return text;
}

} // namespace campaign
