// The entries of one host folder by name, found by their exact spelling or
// ignoring ASCII letter case in constant time, and changed one entry at a
// time: a kept listing of tens of thousands of entries is asked for every
// component of every path mapped and follows every file made in its folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::host {

enum class EntryKind { Other, Folder, Link }; // a folder, not a link to one

class FolderIndex {
public:
    struct Found {
        std::string_view name; // its spelling in the folder
        EntryKind kind = EntryKind::Other;
    };

    // Adds the entry, or changes the kind of the one of that spelling.
    void Put(std::string_view name, EntryKind kind);
    void Remove(std::string_view name);
    void Clear() { entries_.clear(); }

    // The entry spelled exactly `name`.
    std::optional<EntryKind> Exact(std::string_view name) const;
    // The entry spelled `wanted`, else the first in name order that matches it
    // ignoring ASCII case.
    std::optional<Found> Find(std::string_view wanted) const;

private:
    // Spellings that differ only in ASCII case hash alike and compare equal, so
    // that one bucket holds every spelling of a name.
    struct FoldedHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const;
    };
    struct FoldedEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    using Entries = std::unordered_multimap<std::string, EntryKind, FoldedHash, FoldedEqual>;

    Entries entries_;
};

} // namespace platform::host
