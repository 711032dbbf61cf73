// Reader of the optional text resource file: the whole file is held in memory and
// answers lookups of a key's value in a section.
//
//   [SECTION]
//   Key = "value, where \n is a line feed"
//
// Section headers and keys are recognised anywhere in the text, not only at the
// start of a line; a key belongs to the section whose header comes first in the
// file and ends where a line starting with "[" begins. Names are compared exactly
// as written (case matters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class CCeTextResource {
public:
    // Files larger than this are not read.
    static constexpr size_t kMaxFileBytes = 1024 * 1024;

    CCeTextResource() = default;
    CCeTextResource(const CCeTextResource&) = delete;
    CCeTextResource& operator=(const CCeTextResource&) = delete;
    virtual ~CCeTextResource();

    // Releases what the reader held and reads the file at the device path whole.
    // Returns 1 when it was read, 0 otherwise (the reader is then not loaded).
    [[nodiscard]] int32_t Open(const char16_t* path);

    // Writes the value of `key` in `section` as UTF-16 into `out` (at most
    // outCapacity - 1 units and a terminator; a longer value is cut, never in the
    // middle of a surrogate pair). Returns 0 when the key was found (its value may
    // be empty), -1 with `out` empty when the reader is not loaded or the section
    // or key is missing.
    [[nodiscard]] int32_t GetString(const char* section, const char* key, char16_t* out,
                                    size_t outCapacity);

    // Frees the file's bytes and marks the reader not loaded.
    void Close();

private:
    enum class TokenMode { Section, Key };

    // Where `name` is found scanning from `from` to the end of the text; null when
    // it is not. In key mode the name must be followed by '=', a space or a tab,
    // and a line that starts with '[' ends the search.
    char* FindToken(char* from, std::string_view name, TokenMode mode) const;
    // Moves the value of the key line at `key` to `key`, terminated; returns its length.
    size_t ParseValue(char* key) const;

    int32_t loaded = 0;
    std::unique_ptr<char[]> text; // the file's bytes and one line feed
    std::unique_ptr<char[]> work; // the copy that a lookup edits
    char* start = nullptr;        // first byte of `work`
    char* end = nullptr;          // just after the file's bytes in `work`
};
