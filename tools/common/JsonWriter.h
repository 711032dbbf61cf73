// A small writer of JSON documents for the tools' --json output: values are
// added in order, objects and arrays nest, and the text comes out indented by
// two spaces a level, one member or element a line. Strings are UTF-8 (a byte
// that is none becomes U+FFFD, so the document always is) and escaped as the
// run records escape theirs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/Text.h"
#include "platform/sim/RunRecord.h"

namespace tools {

class JsonWriter {
public:
    JsonWriter& BeginObject() { return Open('{'); }
    JsonWriter& EndObject() { return Close('}'); }
    JsonWriter& BeginArray() { return Open('['); }
    JsonWriter& EndArray() { return Close(']'); }

    // The name of the next member of the object being written.
    JsonWriter& Key(std::string_view name) {
        Separate();
        text_ += "\"" + platform::sim::JsonEscape(std::string(name)) + "\": ";
        keyed_ = true;
        return *this;
    }

    JsonWriter& String(std::string_view value) {
        const std::string utf8 = platform::Utf16ToUtf8(platform::Utf8ToUtf16(value));
        return Raw("\"" + platform::sim::JsonEscape(utf8) + "\"");
    }
    JsonWriter& Number(uint64_t value) { return Raw(std::to_string(value)); }
    JsonWriter& Number(int64_t value) { return Raw(std::to_string(value)); }
    JsonWriter& Number(uint32_t value) { return Number(uint64_t{value}); }
    JsonWriter& Number(int32_t value) { return Number(int64_t{value}); }
    JsonWriter& Bool(bool value) { return Raw(value ? "true" : "false"); }
    JsonWriter& Null() { return Raw("null"); }
    template <typename T> JsonWriter& Optional(const std::optional<T>& value) {
        return value ? Number(*value) : Null();
    }
    JsonWriter& Strings(const std::vector<std::string>& values) {
        BeginArray();
        for (const std::string& value : values) {
            String(value);
        }
        return EndArray();
    }

    // Member shorthands: Key(name) and the value.
    template <typename T> JsonWriter& Member(std::string_view name, const T& value) {
        Key(name);
        if constexpr (std::is_same_v<T, bool>) {
            return Bool(value);
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return String(value);
        } else {
            return Number(value);
        }
    }

    // The document, with a line end after it.
    std::string Text() const { return text_ + "\n"; }

private:
    struct Level {
        bool empty = true;
    };

    // Before a value: the comma and line break after an earlier sibling, and
    // the indentation (a member's value follows its key on the same line).
    void Separate() {
        if (keyed_) {
            keyed_ = false;
            return;
        }
        if (levels_.empty()) {
            return;
        }
        text_ += levels_.back().empty ? "\n" : ",\n";
        levels_.back().empty = false;
        text_.append(2 * levels_.size(), ' ');
    }
    JsonWriter& Raw(const std::string& value) {
        Separate();
        text_ += value;
        return *this;
    }
    JsonWriter& Open(char open) {
        Separate();
        text_ += open;
        levels_.push_back({});
        return *this;
    }
    JsonWriter& Close(char close) {
        const bool empty = levels_.back().empty;
        levels_.pop_back();
        if (!empty) {
            text_ += "\n";
            text_.append(2 * levels_.size(), ' ');
        }
        text_ += close;
        return *this;
    }

    std::string text_;
    std::vector<Level> levels_;
    bool keyed_ = false;
};

} // namespace tools
