#include "tools/nandtool/NandExtract.h"

#include <algorithm>
#include <cctype>

#include "flash/FlashMap.h"
#include "tools/nandtool/FlashLayout.h"
#include "tools/nandtool/NandInfo.h"

namespace nandtool {

namespace {

struct NamedRegion {
    const char* name;
    std::optional<FlashItem> item; // none: the slot the record names
};

// ResolveRegion searches this table before the flash map, so a name listed here wins; the
// unknown-region error lists these names too.
constexpr NamedRegion kNamedRegions[] = {
    {"bootpage", FlashItem::BootPage},
    {"mboot", FlashItem::BootLoader},
    {"bootlogo", FlashItem::BootLogo},
    {"emergency", FlashItem::EmergencyLogo},
    {"os-1st", FlashItem::OsSlot1st},
    {"os-2nd", FlashItem::OsSlot2nd},
    {"os", std::nullopt},
    {"slot-record", FlashItem::SlotRecord},
    {"checksum-1st", FlashItem::Checksum1st},
    {"checksum-2nd", FlashItem::Checksum2nd},
};

std::string Lower(std::string text) {
    // std::tolower is undefined for negative values, which a plain char can hold, hence the
    // unsigned char. The names compared with the result must be lower case themselves.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The item a name stands for; "os" asks the slot record.
platform::ErrorOr<FlashItem> ResolveRegion(MountedImage& image, const std::string& name) {
    const std::string wanted = Lower(name);
    for (const NamedRegion& named : kNamedRegions) {
        if (wanted != named.name) {
            continue;
        }
        if (named.item) {
            return *named.item;
        }
        const SlotRecordReport record = InspectSlotRecord(image);
        if (!record.block || !record.magicValid || !record.slot) {
            return platform::Error("\"os\" needs a valid slot record, and this image has none "
                                   "(use os-1st or os-2nd)");
        }
        return OsSlotImage(*record.slot).item;
    }
    for (const FlashRegion& region : FlashMap()) {
        if (wanted == region.name && region.item != FlashItem::BootConfig) {
            return region.item;
        }
    }
    std::string error = "unknown region \"" + name + "\"; the regions are:";
    for (const std::string& known : ExtractRegionNames()) {
        error += " " + known;
    }
    return platform::Error(error);
}

} // namespace

const std::vector<std::string>& ExtractRegionNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const NamedRegion& named : kNamedRegions) {
            list.push_back(named.name);
        }
        return list;
    }();
    return names;
}

platform::ErrorOr<ExtractResult> ExtractBytes(MountedImage& image, const std::string& regionName,
                                              std::optional<uint64_t> length) {
    const platform::ErrorOr<FlashItem> resolved = ResolveRegion(image, regionName);
    if (!resolved) {
        return resolved.Error();
    }
    const FlashItem item = resolved.Value();
    ExtractResult result;
    const FlashRegion& region = FlashMapItem(item);
    const uint32_t bytesPerPage = image.BytesPerPage();
    const uint64_t wanted =
        std::min<uint64_t>(length.value_or(UINT64_MAX), uint64_t{region.length});
    const uint64_t pagesWanted = (wanted + bytesPerPage - 1) / bytesPerPage;
    if (item == FlashItem::BootPage) {
        result.pages = {0}; // page 0 is the boot page whatever its block's marks
    } else if (region.placement == FlashPlacement::Search) {
        const std::optional<uint32_t> block = FindRecordBlock(item);
        if (!block) {
            const auto [first, end] = RecordBlockRange(item);
            return platform::Error(std::string("no ") + region.name + ": no block from " +
                                   std::to_string(first) + " to " + std::to_string(end - 1) +
                                   " has status exactly reserved");
        }
        result.pages = {*block * image.PagesPerBlock()};
    } else {
        RegionWalk walk = WalkRegion(region, static_cast<uint32_t>(pagesWanted));
        result.pages = std::move(walk.pages);
        result.skippedBlocks = std::move(walk.skippedBlocks);
        result.cutAtLimit = walk.reachedLimit;
    }
    if (result.pages.size() > pagesWanted) {
        result.pages.resize(static_cast<size_t>(pagesWanted));
    }
    std::vector<uint8_t> page(bytesPerPage);
    for (uint32_t devicePage : result.pages) {
        if (!ReadPage(devicePage, page.data())) {
            result.unreadablePages.push_back(devicePage);
        }
        const uint64_t take = std::min<uint64_t>(bytesPerPage, wanted - result.bytes.size());
        result.bytes.insert(result.bytes.end(), page.begin(), page.begin() + take);
    }
    return result;
}

} // namespace nandtool
