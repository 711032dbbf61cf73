#include "tools/fwpack/lib/PackageBuilder.h"

#include <algorithm>

#include "package/OsImageUpdate.h"
#include "package/PackageHeader.h"
#include "platform/Text.h"
#include "platform/sim/InputFile.h"
#include "platform/sim/OutputFile.h"
#include "tools/fwpack/lib/PackageInspector.h"

namespace fwpack {

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadHostFile(const fs::path& path) {
    platform::ErrorOr<std::vector<uint8_t>> bytes = platform::sim::ReadFileBytes(path);
    if (!bytes) {
        throw BuildError(bytes.ErrorMessage());
    }
    return bytes.Release();
}

// A folder to take files from: it must exist and be a folder.
void CheckFolder(const fs::path& folder, const std::string& what) {
    std::error_code ec;
    // The overload with an error code does not throw, so a missing folder gets the message below.
    // Links are followed: a link to a folder counts as a folder.
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) {
        throw BuildError(what + " " + folder.string() + " does not exist");
    }
    if (!fs::is_directory(status)) {
        throw BuildError(what + " " + folder.string() + " is a file, not a folder");
    }
}

} // namespace

const std::vector<std::string>& KnownOsImageNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const FlashTargetEntry& target : FlashTargets()) {
            all.push_back(platform::Utf16ToUtf8(FlashTargetImageName(target)));
        }
        return all;
    }();
    return names;
}

std::string KnownOsImageList() {
    std::string list;
    for (const std::string& name : KnownOsImageNames()) {
        list += (list.empty() ? "" : ", ") + name;
    }
    return list;
}

const FlashTargetEntry* OsImageTarget(const std::string& name) {
    return FlashTargetMatching(std::u16string(kOsEntryFolder) + platform::Utf8ToUtf16(name));
}

std::string CanonicalOsImageName(const std::string& name) {
    const FlashTargetEntry* target = OsImageTarget(name);
    return target != nullptr ? platform::Utf16ToUtf8(FlashTargetImageName(*target)) : std::string();
}

std::vector<uint8_t> BuildOsArchive(const std::map<std::string, std::vector<uint8_t>>& images,
                                    const DosDateTime& time) {
    // Entries in the order of the device's target table, whatever the spelling given.
    std::map<uint32_t, const std::vector<uint8_t>*> byTarget;
    for (const auto& [name, bytes] : images) {
        const FlashTargetEntry* target = OsImageTarget(name);
        if (target == nullptr) {
            throw BuildError("unknown OS image name '" + platform::EscapeControlCharacters(name) +
                             "' (known: " + KnownOsImageList() + ")");
        }
        if (!byTarget.emplace(target->target, &bytes).second) {
            throw BuildError("OS image " + CanonicalOsImageName(name) + " is given twice");
        }
    }
    std::vector<ZipInput> entries;
    for (const FlashTargetEntry& target : FlashTargets()) {
        const auto found = byTarget.find(target.target);
        if (found == byTarget.end()) {
            continue;
        }
        ZipInput entry;
        entry.name = platform::Utf16ToUtf8(target.archiveEntry);
        entry.data = *found->second;
        entry.method = BestMethod(entry.data);
        entry.time = time;
        entries.push_back(std::move(entry));
    }
    return BuildZip(entries);
}

std::vector<uint8_t> BuildAppArchive(const std::map<std::string, std::vector<uint8_t>>& files,
                                     const std::vector<std::string>& directories,
                                     const DosDateTime& time) {
    std::vector<ZipInput> entries;
    std::vector<std::string> sortedDirectories = directories;
    // Sorting puts a folder before the folders inside it, because a shorter name comes before a
    // longer one that begins with it: "Maps", then "Maps/Europe". It also makes the result
    // independent of the order given.
    std::sort(sortedDirectories.begin(), sortedDirectories.end());
    for (const std::string& directory : sortedDirectories) {
        ZipInput entry;
        // The slash at the end is what marks a ZIP entry as a folder; there is no data, so it is
        // simply stored.
        entry.name = kAppEntryPrefix + directory + "/";
        entry.method = ZipMethod::Stored;
        entry.time = time;
        entries.push_back(std::move(entry));
    }
    // Files come after all the folders, so the entry of a listed folder precedes what lies in it.
    // The map hands them out sorted by path.
    for (const auto& [path, bytes] : files) {
        ZipInput entry;
        entry.name = kAppEntryPrefix + path;
        entry.data = bytes;
        entry.method = BestMethod(bytes);
        entry.time = time;
        entries.push_back(std::move(entry));
    }
    return BuildZip(entries);
}

std::vector<uint8_t> AssemblePackage(std::span<const uint8_t> osArchive,
                                     std::span<const uint8_t> appArchive,
                                     const std::u16string& osVersion) {
    PackageHeader header = PackageHeader::Built();
    if (!header.SetOsVersion(osVersion)) {
        throw BuildError("OS version text has more than " +
                         std::to_string(PackageHeader::kOsVersionUnits) + " UTF-16 units");
    }
    const uint64_t appOffset = kHeaderAreaSize + osArchive.size();
    header.SetFlashArchive(kHeaderAreaSize, osArchive.size());
    header.SetAppArchive(appOffset, appArchive.size());
    std::vector<uint8_t> package(kHeaderAreaSize, 0);
    std::copy(std::begin(header.bytes), std::end(header.bytes), package.begin());
    package.insert(package.end(), osArchive.begin(), osArchive.end());
    package.insert(package.end(), appArchive.begin(), appArchive.end());
    return package;
}

// For each half a raw archive wins over the images or files given beside it and goes in unchanged.
// A half with no input stays at zero bytes, rather than becoming a ZIP archive without entries.
std::vector<uint8_t> BuildPackage(const PackageInput& input) {
    std::vector<uint8_t> os;
    if (input.rawOsArchive) {
        os = *input.rawOsArchive;
    } else if (!input.osImages.empty()) {
        os = BuildOsArchive(input.osImages, input.time);
    }
    std::vector<uint8_t> app;
    if (input.rawAppArchive) {
        app = *input.rawAppArchive;
    } else if (!input.appFiles.empty() || !input.appDirectories.empty()) {
        app = BuildAppArchive(input.appFiles, input.appDirectories, input.time);
    }
    return AssemblePackage(os, app, input.osVersion);
}

std::map<std::string, std::vector<uint8_t>> LoadOsImages(const fs::path& osDir,
                                                         const fs::path& exclude) {
    CheckFolder(osDir, "OS image folder");
    std::map<std::string, std::vector<uint8_t>> images;
    std::error_code ec;
    for (fs::directory_iterator it(osDir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        const std::string canonicalName = CanonicalOsImageName(name);
        if (!exclude.empty() && platform::sim::SameFile(path, exclude)) {
            if (!canonicalName.empty()) {
                throw BuildError("the output " + exclude.string() +
                                 " is one of the OS images; write the package elsewhere");
            }
            continue; // the package being written, from an earlier run
        }
        if (!fs::is_regular_file(it->status(ec))) {
            throw BuildError("OS image folder " + osDir.string() + " holds '" +
                             platform::EscapeControlCharacters(name) + "', which is not a file");
        }
        const std::string& canonical = canonicalName;
        if (canonical.empty()) {
            throw BuildError("unknown OS image name '" + platform::EscapeControlCharacters(name) +
                             "' in " + osDir.string() + " (known: " + KnownOsImageList() + ")");
        }
        if (images.count(canonical)) {
            throw BuildError("OS image " + canonical + " is given twice in " + osDir.string());
        }
        images[canonical] = ReadHostFile(path);
    }
    if (ec) {
        throw BuildError("cannot read the folder " + osDir.string() + ": " + ec.message());
    }
    return images;
}

void LoadAppTree(const fs::path& appDir, PackageInput& input, const fs::path& exclude) {
    CheckFolder(appDir, "application folder");
    std::error_code ec;
    for (fs::recursive_directory_iterator it(appDir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string relative = path.lexically_relative(appDir).generic_string();
        const fs::file_status status = it->status(ec);
        if (fs::is_directory(status)) {
            input.appDirectories.push_back(relative);
        } else if (!exclude.empty() && platform::sim::SameFile(path, exclude)) {
            continue; // the package being written is not part of itself
        } else if (fs::is_regular_file(status)) {
            input.appFiles[relative] = ReadHostFile(path);
        } else {
            throw BuildError("application folder " + appDir.string() + " holds '" +
                             platform::EscapeControlCharacters(relative) +
                             "', which is not a regular file");
        }
    }
    if (ec) {
        throw BuildError("cannot read the folder " + appDir.string() + ": " + ec.message());
    }
}

std::vector<uint8_t> LoadArchiveFile(const fs::path& zip, const fs::path& exclude) {
    if (!exclude.empty() && platform::sim::SameFile(zip, exclude)) {
        throw BuildError("the output " + exclude.string() +
                         " is the archive to wrap; write the package elsewhere");
    }
    if (const std::string problem = platform::sim::RegularFileProblem(zip); !problem.empty()) {
        throw BuildError(problem);
    }
    std::error_code ec;
    const uintmax_t size = fs::file_size(zip, ec);
    // Checked before reading: the whole archive is held in memory.
    if (!ec && size > kAddressablePackageBytes - kHeaderAreaSize) {
        throw BuildError("the archive " + zip.string() + " has " + std::to_string(size) +
                         " bytes; the device reads a package's archives only within its first " +
                         std::to_string(kAddressablePackageBytes) + " bytes");
    }
    std::vector<uint8_t> bytes = ReadHostFile(zip);
    if (bytes.size() <= kEmptyZipSize) {
        throw BuildError("the archive " + zip.string() + " has " + std::to_string(bytes.size()) +
                         " bytes, no more than an empty zip archive (" +
                         std::to_string(kEmptyZipSize) + "): the device would take it as absent");
    }
    return bytes;
}

std::vector<uint8_t> BuildCheckedPackage(const PackageInput& input, PackageReport& report) {
    std::vector<uint8_t> package = BuildPackage(input);
    report = InspectPackage(package);
    if (!report.Sound()) {
        std::string problems;
        for (const std::string& problem : report.problems) {
            problems += (problems.empty() ? "" : "\n") + problem;
        }
        throw BuildError(problems);
    }
    return package;
}

} // namespace fwpack
