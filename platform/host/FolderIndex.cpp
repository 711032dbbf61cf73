#include "platform/host/FolderIndex.h"

#include <cstdint>

#include "platform/Text.h"

namespace platform::host {

namespace {

constexpr unsigned char AsciiLower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

} // namespace

size_t FolderIndex::FoldedHash::operator()(std::string_view name) const {
    // FNV-1a over the bytes with ASCII letters lowered.
    uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : name) {
        hash = (hash ^ AsciiLower(static_cast<unsigned char>(c))) * 0x100000001b3u;
    }
    return static_cast<size_t>(hash);
}

bool FolderIndex::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
    return EqualsIgnoringAsciiCase(a, b);
}

void FolderIndex::Put(std::string_view name, EntryKind kind) {
    const auto [first, last] = entries_.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (it->first == name) {
            it->second = kind;
            return;
        }
    }
    entries_.emplace(std::string(name), kind);
}

void FolderIndex::Remove(std::string_view name) {
    const auto [first, last] = entries_.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (it->first == name) {
            entries_.erase(it);
            return;
        }
    }
}

std::optional<EntryKind> FolderIndex::Exact(std::string_view name) const {
    const auto [first, last] = entries_.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (it->first == name) {
            return it->second;
        }
    }
    return std::nullopt;
}

std::optional<FolderIndex::Found> FolderIndex::Find(std::string_view wanted) const {
    const auto [first, last] = entries_.equal_range(wanted);
    auto best = last;
    for (auto it = first; it != last; ++it) {
        if (it->first == wanted) {
            return Found{it->first, it->second};
        }
        if (best == last || it->first < best->first) {
            best = it;
        }
    }
    if (best == last) {
        return std::nullopt;
    }
    return Found{best->first, best->second};
}

} // namespace platform::host
