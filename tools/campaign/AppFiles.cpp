#include "tools/campaign/AppFiles.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include "archive/ZipArchive.h"
#include "flash/BlockZeroCopy.h"
#include "flash/FlashMap.h"
#include "flash/UpgraderFiles.h"
#include "package/ApplicationUpdate.h"
#include "package/PackageHeader.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "tools/fwpack/lib/PackageBuilder.h"

namespace campaign {

namespace fs = std::filesystem;

FileTree ReadFileTree(const fs::path& folder) {
    FileTree tree;
    std::error_code ec;
    // A folder that cannot be opened sets ec, so the loop never starts and the tree comes back
    // empty instead of an exception being thrown.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = fs::relative(it->path(), folder).generic_string();
        if (it->is_directory()) {
            // The slash keeps a folder apart from a file and records folders that hold nothing. A
            // folder QX40 with one file gives two keys, "QX40/" and "QX40/app_upgrade.dat".
            tree[relative + "/"] = {};
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        tree[relative] = Bytes(std::istreambuf_iterator<char>(in), {});
    }
    return tree;
}

void WriteFileTree(const fs::path& folder, const FileTree& tree) {
    std::error_code ec;
    // Installed files may carry the read-only attribute (no write permission).
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // On POSIX, removing an entry needs write permission on the folder around it, so this pass
        // runs before the removal. A folder gets its permissions while the iterator stands on it,
        // before increment descends into it.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // Only the children are removed, so `folder` itself stays in place.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        fs::remove_all(entry.path(), ec);
    }
    for (const auto& [path, bytes] : tree) {
        if (path.ends_with('/')) {
            fs::create_directories(folder / path, ec);
            continue;
        }
        // A tree may name a file without a key for its folder. Creating a folder that already
        // exists is no error, so the parent is simply made each time.
        fs::create_directories((folder / path).parent_path(), ec);
        std::ofstream out(folder / path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
}

// Missing and differing paths come first, in the order of `expected`, then the unexpected ones.
// Folders take part like files, so an absent empty folder is reported too, and an empty result
// means the trees are equal.
std::vector<std::string> CompareFileTrees(const FileTree& expected, const FileTree& found) {
    std::vector<std::string> differences;
    for (const auto& [path, bytes] : expected) {
        const auto there = found.find(path);
        if (there == found.end()) {
            differences.push_back("missing: " + path);
        } else if (there->second != bytes) {
            differences.push_back("differs: " + path + " (" + std::to_string(there->second.size()) +
                                  " bytes, expected " + std::to_string(bytes.size()) + ")");
        }
    }
    for (const auto& [path, bytes] : found) {
        if (expected.count(path) == 0) {
            differences.push_back("unexpected: " + path);
        }
    }
    return differences;
}

FileTree IntendedAppTree(const Bytes& package) {
    FileTree tree{{"QX40/", {}}};
    PackageHeader header;
    std::copy_n(package.begin(), std::min<size_t>(package.size(), PackageHeader::kSize),
                header.bytes);
    const uint64_t at = header.AppArchiveOffset();
    const uint64_t size = header.AppArchiveSize();
    if (size <= kEmptyZipSize || at + size > package.size()) {
        return {};
    }
    const ZipArchivePtr archive(
        ZipArchive::OpenFromMemory(package.data() + at, static_cast<uint32_t>(size), nullptr));
    ZipEntry summary{};
    static_cast<void>(ZipArchive::GetEntry(archive.get(), -1, &summary)); // none: no entries
    const std::string prefix = fwpack::kAppEntryPrefix;
    for (int32_t i = 0; archive != nullptr && i < summary.index; ++i) {
        ZipEntry entry{};
        static_cast<void>(ZipArchive::GetEntry(archive.get(), i, &entry));
        const std::string name = platform::Utf16ToUtf8(platform::WideView(entry.name));
        if (!name.starts_with(prefix)) {
            continue;
        }
        const std::string relative = name.substr(prefix.size());
        for (size_t slash = relative.find('/'); slash != std::string::npos;
             slash = relative.find('/', slash + 1)) {
            tree[relative.substr(0, slash + 1)] = {};
        }
        if ((entry.attributes & platform::kFileAttributeDirectory) != 0) {
            continue;
        }
        Bytes bytes(std::max<uint32_t>(entry.uncompressedSize, 1));
        static_cast<void>(ZipArchive::ExtractToMemory(archive.get(), i, bytes.data(),
                                                      static_cast<uint32_t>(bytes.size())));
        bytes.resize(entry.uncompressedSize);
        tree[relative] = std::move(bytes);
    }
    return tree;
}

namespace {

// Changes A to Z only and ignores the locale, so the bytes of non-ASCII UTF-8 characters pass
// through unaltered.
std::string LowerAscii(std::string text) {
    for (char& c : text) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
    }
    return text;
}

// A path of the upgrader's own below "\NAND Flash" as the tree writes it
// ("\NAND Flash\QXUPGRADER\BLOCK0.NB0" -> "qxupgrader/block0.nb0"), lower-cased.
std::string TreePathOf(const char16_t* devicePath) {
    std::string text = LowerAscii(platform::Utf16ToUtf8(devicePath));
    std::replace(text.begin(), text.end(), '\\', '/');
    return text.substr(text.find('/', 1) + 1);
}

} // namespace

FileTree Overlay(FileTree base, const FileTree& top) {
    std::map<std::string, std::string> spelling; // lower-case path -> path in the tree
    for (const auto& [path, bytes] : base) {
        spelling[LowerAscii(path)] = path;
    }
    for (const auto& [path, bytes] : top) {
        std::string resolved;
        // Resolves the path one component at a time, each with its trailing slash. With "QX40/"
        // and "QX40/App.exe" in the base, "qx40/APP.EXE" first becomes "QX40/", then the candidate
        // "QX40/APP.EXE" is found as "QX40/App.exe", and that file is replaced.
        for (size_t start = 0; start < path.size();) {
            const size_t slash = path.find('/', start);
            const size_t end = slash == std::string::npos ? path.size() : slash + 1;
            const std::string candidate = resolved + path.substr(start, end - start);
            const auto known = spelling.find(LowerAscii(candidate));
            resolved = known != spelling.end() ? known->second : candidate;
            // emplace leaves a known spelling alone and records a new one, so a later path of
            // `top` follows it: after a new "Data/", "data/x" lands in "Data/x".
            spelling.emplace(LowerAscii(resolved), resolved);
            start = end;
        }
        base[resolved] = bytes;
    }
    return base;
}

bool IsStagingOrTemporary(const std::string& path) {
    static const std::string folder = TreePathOf(kUpgraderFolder) + "/";
    return LowerAscii(path).starts_with(folder) && !IsBlockZeroCopy(path);
}

bool IsBlockZeroCopy(const std::string& path) {
    static const std::string copy = TreePathOf(kBlockZeroCopyPath);
    return LowerAscii(path) == copy;
}

std::vector<std::string> FilesNeitherOldNorNew(const FileTree& now, const FileTree& before,
                                               const FileTree& after) {
    // The union of all three trees is walked, so a file that vanished from `now` is judged as
    // well.
    std::set<std::string> paths;
    for (const FileTree* tree : {&now, &before, &after}) {
        for (const auto& [path, bytes] : *tree) {
            paths.insert(path);
        }
    }
    std::vector<std::string> neither;
    for (const std::string& path : paths) {
        if (path == kMarkerInTree || IsStagingOrTemporary(path) || IsBlockZeroCopy(path)) {
            continue;
        }
        const auto content = [&path](const FileTree& tree) -> const Bytes* {
            const auto found = tree.find(path);
            return found == tree.end() ? nullptr : &found->second;
        };
        const Bytes* found = content(now);
        // A null pointer stands for an absent path, and absent equals only absent. A file that
        // both `before` and `after` hold but `now` lacks is therefore reported as missing.
        const auto same = [found](const Bytes* other) {
            return found == nullptr ? other == nullptr : other != nullptr && *other == *found;
        };
        if (!same(content(before)) && !same(content(after))) {
            neither.push_back(path + (found == nullptr
                                          ? std::string(" missing")
                                          : " holds " + std::to_string(found->size()) + " bytes"));
        }
    }
    return neither;
}

} // namespace campaign
