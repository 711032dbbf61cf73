#include "package/ApplicationPlan.h"

#include <iterator>
#include <unordered_map>
#include <utility>

#include "archive/ZipArchive.h"
#include "flash/UpgraderFiles.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

constexpr size_t kPrefixUnits = std::size(kApplicationEntryPrefix) - 1;
constexpr size_t kBaseUnits = std::size(kApplicationBaseFolder) - 1;
// The zip reader reads this many bytes of a stored (UTF-8) name.
constexpr size_t kLongestEntryName = kZipMaxPath - 1;
// Whatever the reader gives whole fits a device path: a UTF-16 name never has
// more units than its UTF-8 form has bytes. The installer's own names are
// short ones in its own folder, so only the entry's path counts.
static_assert(kBaseUnits + 1 + (kLongestEntryName - kPrefixUnits) <= kLongestDevicePath);
// The upgrader's own folder lies right below the base folder, one name deep:
// the plan stands it among the entries' folders by that name (BelowBase).
static_assert(std::u16string_view(kUpgraderFolder).starts_with(kApplicationBaseFolder) &&
              kUpgraderFolder[kBaseUnits] == u'\\' &&
              std::u16string_view(kUpgraderFolder).substr(kBaseUnits + 1).find(u'\\') ==
                  std::u16string_view::npos);
// Where no entry stands: the upgrader's own paths.
constexpr size_t kNoEntry = static_cast<size_t>(-1);

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool IsControl(char16_t c) {
    return c < 0x20 || c == 0x7F;
}

// Characters no name on the device's file system may hold (besides the
// separators and control characters). A ':' would make the rest of the name
// a drive or a stream.
bool IsForbidden(char16_t c) {
    return IsControl(c) || std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos;
}

// The bytes of a name's UTF-8 form, as the archive stores it.
size_t Utf8Length(std::u16string_view name) {
    size_t bytes = 0;
    for (const char16_t c : name) {
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : (c >= 0xD800 && c < 0xE000) ? 2 : 3;
    }
    return bytes;
}

std::u16string Number(uint64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

std::u16string Quoted(std::u16string_view text) {
    return u"'" + PrintableEntryName(text) + u"'";
}

// The segments of an entry's path after the prefix. Leading separators are
// dropped (the path is always below the base folder), as are empty and "."
// segments; a last segment that is empty or "." makes the name a folder's.
struct Segments {
    std::vector<std::u16string_view> names;
    bool leavesBase = false;
    bool namesFolder = true;
};

Segments Split(std::u16string_view rest) {
    Segments segments;
    size_t start = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && !IsSeparator(rest[i])) {
            continue;
        }
        const std::u16string_view segment = rest.substr(start, i - start);
        start = i + 1;
        segments.namesFolder = segment.empty() || segment == u".";
        if (segment == u"..") {
            segments.leavesBase = true;
        } else if (!segments.namesFolder) {
            segments.names.push_back(segment);
        }
    }
    return segments;
}

// The path below the base folder of a device path written below it
// ("\NAND Flash\QXUPGRADER" -> "QXUPGRADER").
std::u16string_view BelowBase(std::u16string_view devicePath) {
    return devicePath.substr(kBaseUnits + 1);
}

class Planner {
public:
    explicit Planner(std::span<const ApplicationEntry> entries) : entries_(entries) {
        // The upgrader's folder and its marker file are no application's; the
        // marker's folder is made by the installation itself.
        const std::u16string_view upgrader = BelowBase(kUpgraderFolder);
        nodes_.emplace(FoldedName(upgrader),
                       Node{Kind::Upgrader, kNoEntry, std::u16string(upgrader)});
        const std::u16string_view marker = BelowBase(kApplicationMarkerPath);
        const std::u16string_view markerFolder = marker.substr(0, marker.rfind(u'\\'));
        nodes_.emplace(FoldedName(markerFolder),
                       Node{Kind::Folder, kNoEntry, std::u16string(markerFolder)});
        nodes_.emplace(FoldedName(marker), Node{Kind::Upgrader, kNoEntry, std::u16string(marker)});
    }

    ApplicationPlan Run() {
        plan_.entries.reserve(entries_.size());
        for (size_t i = 0; i < entries_.size() && !plan_.problem; ++i) {
            plan_.entries.push_back(PlanEntry(i));
        }
        if (plan_.problem) {
            plan_.entries.clear();
            plan_.folders.clear();
        }
        return std::move(plan_);
    }

private:
    enum class Kind { Folder, File, Upgrader };
    struct Node {
        Kind kind;
        size_t entry;            // the entry that made it, or kNoEntry
        std::u16string spelling; // as first spelled
    };

    PlannedEntry PlanEntry(size_t index) {
        const ApplicationEntry& entry = entries_[index];
        const std::u16string_view name(entry.name);
        if (!name.starts_with(kApplicationEntryPrefix)) {
            return {EntryUse::Outside, {}};
        }
        const size_t bytes = Utf8Length(name);
        if (entry.nameCut || bytes > kLongestEntryName) {
            Refuse(index, PlanProblemKind::NameTooLong,
                   u"its name is longer than the " + Number(kLongestEntryName) +
                       u" bytes the device reads" +
                       (entry.nameCut ? u"" : u" (" + Number(bytes) + u" bytes)"));
            return {};
        }
        const Segments segments = Split(name.substr(kPrefixUnits));
        if (segments.leavesBase) {
            return {EntryUse::LeavesBase, {}};
        }
        if (!CheckCharacters(index, segments)) {
            return {};
        }
        const bool folder = segments.namesFolder || segments.names.empty();
        if (folder && entry.size != 0) {
            Refuse(index, PlanProblemKind::FolderWithData,
                   u"its name is a folder's, but it holds " + Number(entry.size) + u" bytes");
            return {};
        }
        if (segments.names.empty()) {
            return {EntryUse::BaseFolder, {}};
        }
        if (!folder && (entry.attributes & platform::kFileAttributeDirectory) != 0) {
            Refuse(index, PlanProblemKind::FolderMarkOnFile,
                   u"it is marked as a folder, but its name is a file's");
            return {};
        }
        PlannedEntry planned{folder ? EntryUse::Folder : EntryUse::File, {}};
        for (const std::u16string_view segment : segments.names) {
            planned.path.append(planned.path.empty() ? u"" : u"\\").append(segment);
        }
        if (!Place(index, planned)) {
            return {};
        }
        return planned;
    }

    bool CheckCharacters(size_t index, const Segments& segments) {
        for (const std::u16string_view segment : segments.names) {
            for (const char16_t c : segment) {
                if (IsForbidden(c)) {
                    const std::u16string shown =
                        IsControl(c) ? u"the control character " + PrintableEntryName({&c, 1})
                                     : u"'" + std::u16string(1, c) + u"'";
                    Refuse(index, PlanProblemKind::ForbiddenCharacter,
                           u"its name holds " + shown +
                               u", which the device's file system does not take");
                    return false;
                }
            }
            if (segment.back() == u'.' || segment.back() == u' ') {
                Refuse(index, PlanProblemKind::TrailingDotOrSpace,
                       u"its name " + Quoted(segment) +
                           u" ends in a dot or a space, which the device's file system drops");
                return false;
            }
        }
        return true;
    }

    // Enters the entry's folders and file into the tree of paths; false (with
    // the problem) when a path is taken otherwise. A new folder is spelled as
    // its parent was first spelled.
    bool Place(size_t index, const PlannedEntry& planned) {
        std::u16string parent;
        size_t start = 0;
        while (start <= planned.path.size()) {
            size_t end = planned.path.find(u'\\', start);
            end = end == std::u16string::npos ? planned.path.size() : end;
            const std::u16string_view spelled(planned.path.data(), end);
            const bool last = end == planned.path.size();
            const Kind wanted = last && planned.use == EntryUse::File ? Kind::File : Kind::Folder;
            std::u16string spelling = parent;
            spelling.append(parent.empty() ? u"" : u"\\").append(planned.path, start, end - start);
            const auto [node, added] =
                nodes_.try_emplace(FoldedName(spelled), Node{wanted, index, std::move(spelling)});
            if (added && wanted == Kind::Folder) {
                plan_.folders.push_back(node->second.spelling);
            } else if (!added && !Fits(index, spelled, node->second, wanted)) {
                return false;
            }
            parent = node->second.spelling;
            start = end + 1;
        }
        return true;
    }

    // Whether `wanted` at `spelled` agrees with what the path already is.
    bool Fits(size_t index, std::u16string_view spelled, const Node& node, Kind wanted) {
        if (node.kind == Kind::Upgrader) {
            Refuse(index, PlanProblemKind::UpgraderFile,
                   u"it would land on the upgrader's own files (" + Quoted(spelled) + u")");
            return false;
        }
        if (node.kind == Kind::Folder && wanted == Kind::Folder) {
            return true;
        }
        if (node.kind != wanted) {
            const std::u16string other = node.entry == kNoEntry
                                             ? u"the folder of the upgrader's marker file"
                                             : u"entry " + Quoted(entries_[node.entry].name);
            Refuse(index, PlanProblemKind::FileAndFolder,
                   Quoted(spelled) + u" would be a file and a folder (with " + other + u")");
            return false;
        }
        // Entries before this one are planned already.
        const bool sameSpelling = plan_.entries[node.entry].path == spelled;
        Refuse(index, PlanProblemKind::SameFile,
               u"it names the same file as entry " + Quoted(entries_[node.entry].name) +
                   (sameSpelling ? u"" : u" (the device ignores the case of letters)"));
        return false;
    }

    void Refuse(size_t index, PlanProblemKind kind, std::u16string reason) {
        plan_.problem = PlanProblem{index, kind, std::move(reason)};
    }

    std::span<const ApplicationEntry> entries_;
    std::unordered_map<std::u16string, Node> nodes_;
    ApplicationPlan plan_;
};

} // namespace

ApplicationPlan PlanApplication(std::span<const ApplicationEntry> entries) {
    return Planner(entries).Run();
}

std::u16string InstalledDevicePath(std::u16string_view path) {
    std::u16string device(kApplicationBaseFolder);
    device.push_back(u'\\');
    device.append(path);
    return device;
}

std::u16string PrintableEntryName(std::u16string_view name) {
    return platform::EscapeControlCharacters(name);
}

std::u16string FoldedName(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - 0x20);
        }
    }
    return folded;
}
