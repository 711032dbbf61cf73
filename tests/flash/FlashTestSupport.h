// Shared by the flash tests (and, below the package layer's own, the OS update
// tests): a fake of the flash steps' context that records what they report, and
// a fixture with a fresh in-memory NAND chip and device folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "flash/BootConfig.h"
#include "flash/FlashContext.h"
#include "flash/FlashMap.h"
#include "flash/OsSlotRecord.h"
#include "flash/UpgraderFiles.h"
#include "nand/Fmd.h"
#include "platform/LittleEndian.h"
#include "platform/Text.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/SimulatedNand.h"
#include "tests/support/TestDevice.h"
#include "tools/common/Bytes.h"
#include "tools/common/Lcg.h"

namespace qxtest {

using Bytes = std::vector<uint8_t>;

struct ProgressReport {
    int32_t percent;
    int32_t segmentStart;
    int32_t segmentEnd;
};

// The progress a context was sent, as the controller forwards it (changed
// values only), with the segment each report fell in.
class ProgressLog {
public:
    void Record(int32_t percent, bool isNew, int32_t segmentStart, int32_t segmentEnd) {
        if (isNew && percent != lastProgress) {
            reports.push_back({percent, segmentStart, segmentEnd});
        }
        lastProgress = percent;
    }
    std::vector<int32_t> Percents() const {
        std::vector<int32_t> values;
        for (const ProgressReport& report : reports) {
            values.push_back(report.percent);
        }
        return values;
    }
    // The distinct progress segments the reports fell in, in order.
    std::vector<std::pair<int32_t, int32_t>> Segments() const {
        std::vector<std::pair<int32_t, int32_t>> segments;
        for (const ProgressReport& report : reports) {
            const std::pair segment{report.segmentStart, report.segmentEnd};
            if (segments.empty() || segments.back() != segment) {
                segments.push_back(segment);
            }
        }
        return segments;
    }

    int32_t lastProgress = 0;
    std::vector<ProgressReport> reports;
};

// The flash steps' context as a controller would hand it: it records the
// progress, the failures shown, and the images still to program each time the
// segment moves on; the segments it hands out are the test's `segmentEnds`, in
// turn (10 points each once they run out).
class FakeFlashContext final : public FlashContext, public ProgressLog {
public:
    void ReportProgress(int32_t percent, bool isNew) override {
        Record(percent, isNew, progressStart, progressEnd);
        if (onProgress) {
            onProgress(*this);
        }
    }
    void ShowFailure() override { ++failures; }
    void SetProgressRange(uint32_t remainingTargets) override {
        remaining.push_back(remainingTargets);
        progressStart = progressEnd;
        if (segmentEnds.empty()) {
            progressEnd += 10;
        } else {
            progressEnd = segmentEnds.front();
            segmentEnds.pop_front();
        }
    }
    void FlashStepStarted(FlashStep step) override {
        if (onFlashStep) {
            onFlashStep(step);
        }
    }

    int failures = 0;                // failure panels shown (UpgradeFailRetry)
    std::vector<uint32_t> remaining; // the images still to program at each segment
    std::deque<int32_t> segmentEnds; // the segments to hand out
    // Called after every progress report: lets a test change the chip mid-run.
    std::function<void(FakeFlashContext&)> onProgress;
    // Called as each part of flash programming begins.
    std::function<void(FlashStep)> onFlashStep;
};

constexpr uint32_t kPage = 2048;
constexpr uint32_t kPagesPerBlock = 64;

// Where the flash map puts the OS slots and the records on the simulated chip,
// as the tests read them (FlashMap.TheTestsPlacesAreTheMapsPlaces checks them).
constexpr uint32_t kOsPages = kOsSlotLength / kPage; // 9216
constexpr uint32_t kSlot1stPage = 2048;
constexpr uint32_t kSlot2ndPage = 18432;
constexpr uint32_t kSlotRecordBlock = 256;
constexpr uint32_t kChecksum1stBlock = 264;
constexpr uint32_t kChecksum2ndBlock = 272;

// The record pages as the upgrader must write them, spelled out from the
// format's fields (flash/OsSlotRecord.h), not by the writers they check.
inline Bytes SlotRecordPage(const char* slot) {
    Bytes page(kPage, 0xFF);
    const std::string text = std::string(kSlotRecordMagic) + " " + slot;
    std::copy(text.begin(), text.end(), page.begin());
    return page;
}
inline Bytes ChecksumRecordPage(uint32_t checksum) {
    Bytes page(kPage, 0xFF);
    tools::Put32(page, 0, checksum);
    return page;
}
// `blockZero` with the four fields of the boot configuration set as for an OS
// image at `imageStart` (flash/BootConfig.h), every other byte kept.
inline Bytes WithBootConfig(Bytes blockZero, uint32_t imageStart) {
    tools::Put32(blockZero, kBootConfigOffset + kLaunchAddressAt, imageStart);
    tools::Put32(blockZero, kBootConfigOffset + kImageStartAt, imageStart);
    tools::Put32(blockZero, kBootConfigOffset + kImageLengthAt, kOsSlotLength);
    tools::Put32(blockZero, kBootConfigOffset + kReservedSizeAt, kReservedAreaMiB);
    return blockZero;
}

// Bytes whose every page differs from the others (a counter pattern with a seed).
inline Bytes PatternBytes(size_t size, uint32_t seed) {
    return tools::LcgBytes(size, seed);
}

// A small OS image whose header record (at `recordOffset`) gives the image start address.
inline Bytes FakeNkImage(size_t size, uint32_t imageStart, uint32_t recordOffset = 0x100,
                         uint32_t seed = 7) {
    Bytes image = PatternBytes(size, seed);
    tools::PutOsImageHeader(image, recordOffset, imageStart);
    return image;
}

inline uint32_t Le32(const uint8_t* bytes) {
    return platform::ReadLe32(bytes);
}

// A file of the upgrader's own folder, as TestDevice::Host takes it.
inline std::string UpgraderFile(const char* name) {
    return TestDevice::Relative(kUpgraderFolder) + "/" + name;
}

// A fresh device folder and a fresh erased chip for every test.
class FlashFixture : public ::testing::Test {
protected:
    void SetUp() override { InstallChip({}); }
    void TearDown() override { platform::sim::RemoveSimulatedNand(); }

    void InstallChip(const platform::sim::NandFaults& faults) {
        platform::sim::InstallSimulatedNand(platform::sim::SimulatedNand::CreateInMemory(faults));
        Chip().SetPowerCutHandler([this] { powerCuts++; });
    }
    platform::sim::SimulatedNand& Chip() { return *platform::sim::InstalledSimulatedNand(); }

    // Puts the geometry into the context as ProgramFlashTargets does.
    void UseGeometry(FlashContext& context) {
        ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
        context.BytesPerPage = kPage;
        context.BytesPerBlock = kPage * kPagesPerBlock;
        context.PagesPerBlock = kPagesPerBlock;
    }

    void WriteStaging(const char* name, const Bytes& bytes) {
        device.WriteFile(UpgraderFile(name), std::string(bytes.begin(), bytes.end()));
    }

    Bytes PageData(uint32_t page) {
        const uint8_t* raw = Chip().Page(page);
        return Bytes(raw, raw + kPage);
    }
    uint8_t SpareByte(uint32_t page, uint32_t index) { return Chip().Page(page)[kPage + index]; }
    bool FactoryBadMark(uint32_t block) { return SpareByte(block * kPagesPerBlock, 5) != 0xFF; }

    // The whole raw block (data and spare of every page).
    Bytes RawBlock(uint32_t block) {
        Bytes raw;
        for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
            const uint8_t* page = Chip().Page(block * kPagesPerBlock + p);
            raw.insert(raw.end(), page, page + platform::sim::SimulatedNand::kPageSize);
        }
        return raw;
    }
    bool BlockErased(uint32_t block) {
        const Bytes raw = RawBlock(block);
        return std::all_of(raw.begin(), raw.end(), [](uint8_t b) { return b == 0xFF; });
    }

    // Programs data pages through the driver (with codes), as earlier content.
    void WritePages(uint32_t firstPage, const Bytes& data) {
        ASSERT_EQ(data.size() % kPage, 0u);
        ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
        for (uint32_t i = 0; i < data.size() / kPage; ++i) {
            ASSERT_EQ(FMD_WriteSector(firstPage + i, data.data() + i * kPage, nullptr, 1), 1);
        }
    }

    // Expected content of page `index` of a region programmed from `image`: its
    // own bytes, and after the end the buffer as the last reads left it (a short
    // read replaces only the bytes it delivers).
    static Bytes ExpectedRegionPage(const Bytes& image, uint32_t index) {
        const size_t fullPages = image.size() / kPage;
        const size_t rest = image.size() % kPage;
        Bytes page(kPage, 0xFF);
        const size_t base = std::min<size_t>(index, fullPages ? fullPages - 1 : 0);
        if (fullPages > 0) {
            std::copy_n(image.begin() + base * kPage, kPage, page.begin());
        }
        if (index >= fullPages && rest > 0) {
            std::copy_n(image.begin() + fullPages * kPage, rest, page.begin());
        }
        return page;
    }
    // The sum of the 32-bit words of `pages` region pages programmed from `image`.
    static uint32_t ExpectedRegionSum(const Bytes& image, uint32_t pages) {
        const uint32_t imagePages = static_cast<uint32_t>((image.size() + kPage - 1) / kPage);
        uint32_t sum = 0;
        Bytes page;
        for (uint32_t i = 0; i < pages; ++i) {
            if (i <= imagePages) {
                page = ExpectedRegionPage(image, i);
            }
            for (uint32_t at = 0; at < kPage; at += 4) {
                sum += Le32(page.data() + at);
            }
        }
        return sum;
    }

    TestDevice device;
    int powerCuts = 0;
};

} // namespace qxtest
