// The upgrader's own files in the flash file system: the staging files of the
// OS images, the copy of block 0 and the application installer's journal and
// temporary files. They live in one folder of their own below "\NAND Flash",
// apart from every file an application package installs, so that the upgrader
// never takes an application file for one of its own (an application file
// named NK.NB0 is not a staging file); the application installation refuses
// entries that would land there.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

constexpr char16_t kUpgraderFolder[] = u"\\NAND Flash\\QXUPGRADER";

// The path of the file `name` in the upgrader's folder, terminated.
template <size_t N>
constexpr std::array<char16_t, std::size(kUpgraderFolder) + N>
UpgraderFilePath(const char16_t (&name)[N]) {
    std::array<char16_t, std::size(kUpgraderFolder) + N> path{};
    size_t at = 0;
    for (size_t i = 0; i + 1 < std::size(kUpgraderFolder); ++i) {
        path[at++] = kUpgraderFolder[i];
    }
    path[at++] = u'\\';
    for (size_t i = 0; i < N; ++i) {
        path[at++] = name[i];
    }
    return path;
}

// Makes the folder when it is missing. False (with a log line) when no folder
// is there afterwards: nothing of the upgrader's own can be written then.
[[nodiscard]] bool MakeUpgraderFolder();
