#include "ui/CCeTextResource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "archive/CCeFile.h"
#include "platform/Text.h"

namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Replaces each backslash-"n" pair by a line feed, in place; returns the new length.
size_t UnescapeLineFeeds(char* value, size_t length) {
    size_t out = 0;
    for (size_t in = 0; in < length; ++in) {
        if (value[in] == '\\' && in + 1 < length && value[in + 1] == 'n') {
            value[out++] = '\n';
            ++in;
        } else {
            value[out++] = value[in];
        }
    }
    value[out] = '\0';
    return out;
}

} // namespace

CCeTextResource::~CCeTextResource() {
    Close();
}

int32_t CCeTextResource::Open(const char16_t* path) {
    Close();
    if (path == nullptr) {
        return 0;
    }
    CCeFile file;
    if (!file.Open(path, u"r")) {
        return 0;
    }
    FileCloser closer(file);
    const int32_t length = file.GetSize();
    if (length < 0 || static_cast<size_t>(length) > kMaxFileBytes) {
        return 0;
    }
    const size_t size = static_cast<size_t>(length);
    text.reset(new (std::nothrow) char[size + 1]);
    work.reset(new (std::nothrow) char[size + 1]);
    if (!text || !work) {
        Close();
        return 0;
    }
    // A file that shrank meanwhile gives what it still holds. A read that failed
    // gives no file at all: a value cut where the read stopped would be shown as
    // the text.
    const BytesRead read = ReadBytes(file, text.get(), length);
    if (read.end == ReadEnd::Failed) {
        Close();
        return 0;
    }
    text[static_cast<size_t>(read.count)] = '\n';
    start = work.get();
    end = start + read.count;
    loaded = 1;
    return 1;
}

void CCeTextResource::Close() {
    text.reset();
    work.reset();
    start = nullptr;
    end = nullptr;
    loaded = 0;
}

char* CCeTextResource::FindToken(char* from, std::string_view name, TokenMode mode) const {
    if (name.empty()) {
        return nullptr;
    }
    bool lineStart = false;
    for (char* p = from; p < end; ++p) {
        if (IsLineEnd(*p)) {
            lineStart = true;
        } else if (lineStart && !IsBlank(*p)) {
            if (mode == TokenMode::Key && *p == '[') {
                return nullptr; // the next section has begun
            }
            lineStart = false;
        }
        // The first byte alone rules out nearly every place.
        if (*p != name.front() || static_cast<size_t>(end - p) < name.size() ||
            std::memcmp(p, name.data(), name.size()) != 0) {
            continue;
        }
        if (mode == TokenMode::Section) {
            return p;
        }
        // The byte after the name is at most `end`, which holds the added line feed.
        const char after = p[name.size()];
        if (after == '=' || IsBlank(after)) {
            return p;
        }
    }
    return nullptr;
}

size_t CCeTextResource::ParseValue(char* key) const {
    char* lineEnd = key;
    while (lineEnd < end && !IsLineEnd(*lineEnd)) {
        ++lineEnd;
    }
    // The value stands between the first and the last double quote of the line;
    // with fewer than two quotes it is empty.
    char* lastQuote = lineEnd;
    while (lastQuote > key && *(lastQuote - 1) != '"') {
        --lastQuote;
    }
    char* firstQuote = static_cast<char*>(std::memchr(key, '"', lineEnd - key));
    if (lastQuote == key || firstQuote == nullptr || firstQuote + 1 >= lastQuote) {
        *key = '\0';
        return 0;
    }
    const char* value = firstQuote + 1;
    // A zero byte inside the value ends it.
    const size_t quoted = static_cast<size_t>((lastQuote - 1) - value);
    const size_t length = strnlen(value, quoted);
    std::memmove(key, value, length);
    key[length] = '\0';
    return length;
}

int32_t CCeTextResource::GetString(const char* section, const char* key, char16_t* out,
                                   size_t outCapacity) {
    if (out == nullptr || outCapacity == 0) {
        return -1;
    }
    out[0] = u'\0';
    if (loaded == 0 || section == nullptr || key == nullptr) {
        return -1;
    }
    // Every lookup edits the copy, so each one starts from the file as it was read.
    std::memcpy(work.get(), text.get(), static_cast<size_t>(end - start) + 1);

    const std::string header = std::string("[") + section + "]";
    char* sectionAt = FindToken(start, header, TokenMode::Section);
    if (sectionAt == nullptr) {
        return -1;
    }
    char* keyAt = FindToken(sectionAt, key, TokenMode::Key);
    if (keyAt == nullptr) {
        return -1;
    }
    size_t length = ParseValue(keyAt);
    length = UnescapeLineFeeds(keyAt, length);

    const std::u16string value = platform::Utf8ToUtf16(std::string_view(keyAt, length));
    size_t units = std::min(value.size(), outCapacity - 1);
    // Never keep the first half of a surrogate pair without its second.
    if (units < value.size() && units > 0 && value[units - 1] >= 0xD800 &&
        value[units - 1] <= 0xDBFF) {
        --units;
    }
    std::memcpy(out, value.data(), units * sizeof(char16_t));
    out[units] = u'\0';
    return 0;
}
