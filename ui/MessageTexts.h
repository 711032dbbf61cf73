// The message texts of the upgrade screen: their built-in Korean texts,
// their replacements from the text resource file, and safe formatting of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "ui/MessageText.h"

// The optional file of replacement texts (a device path).
inline constexpr char16_t kTextResourcePath[] = u"\\Nand Flash\\QX40\\textres_kor.txt";

// Where a text is found in the file, and the text used when it is not.
struct MessageTextEntry {
    const char* section;
    const char* key;
    const char16_t* builtIn;
};

// The entry of `index`; an index out of range gives an entry with empty names and text.
const MessageTextEntry& MessageTextInfo(MessageText index);

// Gives every index its own zero-filled buffer of MESSAGE_TEXT_CHARS units, filled
// from the text file where it has a non-empty value, else with the built-in text.
void LoadMessageTexts(MessageTextTable& messageText);

// Gives every index a buffer holding its key name instead ("UpgradeFailRetry"),
// for the tools and tests that judge the panels a run showed.
void LoadMessageKeysAsTexts(MessageTextTable& messageText);

// Formats `text`, the text of `index` or its replacement, into `out`. Only the
// "%d" placeholders that the built-in text of `index` has are filled, in order,
// from `values`; every other '%' sequence (and a "%d" beyond those) is shown as it
// stands and reads no value. Writes at most capacity - 1 units and a terminator
// (none when capacity is 0); returns the units written before the terminator.
int32_t FormatMessageText(char16_t* out, size_t capacity, const char16_t* text, MessageText index,
                          std::initializer_list<int32_t> values);
