#include "ui/MessageTexts.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "ui/CCeTextResource.h"

namespace {

// In index order of MessageText.
constexpr std::array<MessageTextEntry, MESSAGE_TEXT_COUNT> kEntries = {{
    {"MESSAGEBOX", "Notice", u"알림"},
    {"MESSAGEBOX", "Error", u"오류"},
    {"UPGRADER", "Progress", u"%d/%d 진행 중 입니다."},
    {"UPGRADER", "DeviceChecking",
     u"장치가 올바른 상태인지\n체크 중 입니다.\n\n2~3분 소요 될 수 있습니다."},
    {"UPGRADER", "DeviceInit", u"장치 초기화 중 입니다.\n\n%d초 경과 되었습니다."},
    {"UPGRADER", "DeviceInitFail", u"장치 초기화에 실패하였습니다.\n다시 시작하시겠습니까?"},
    {"UPGRADER", "SDCardChecking", u"SD카드를 삽입해 주십시오.\n\n%d초 경과 되었습니다."},
    {"UPGRADER", "SDCardDetectFail", u"SD카드 검색에 실패하였습니다.\n다시 시작하시겠습니까?"},
    {"UPGRADER", "UpgradeFileNotExist",
     u"SD카드에 업그레이드 파일이\n존재하지 않습니다.\n올바른 SD카드를 삽입해 주십시오."},
    {"UPGRADER", "UpgradeFail", u"업그레이드에 실패하였습니다."},
    {"UPGRADER", "UpgradeFailRetry", u"업그레이드에 실패하였습니다.\n다시 진행하시겠습니까?"},
    {"UPGRADER", "UpgradeFileBadSignature",
     u"업그레이드 파일의 서명이\n올바르지 않습니다.\n올바른 SD카드를 삽입해 주십시오."},
}};

// Every built-in text fits a text buffer with its terminator.
static_assert(std::ranges::all_of(kEntries, [](const MessageTextEntry& entry) {
    return std::u16string_view(entry.builtIn).size() < MESSAGE_TEXT_CHARS;
}));

// Holds empty strings, not null pointers, so that FormatMessageText can count placeholders in
// builtIn without a check; the count is then 0.
constexpr MessageTextEntry kNoEntry = {"", "", u""};

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The "%d" placeholders of a text, read the way FormatMessageText reads them.
int32_t PlaceholderCount(const char16_t* text) {
    // "%%" is stepped over as a pair, so "%%d" counts 0 placeholders while "%d/%d" counts 2.
    int32_t count = 0;
    for (size_t i = 0; text[i] != u'\0'; ++i) {
        if (text[i] == u'%' && (text[i + 1] == u'%' || text[i + 1] == u'd')) {
            count += text[i + 1] == u'd' ? 1 : 0;
            ++i;
        }
    }
    return count;
}

// Appends to a bounded buffer; refuses what does not fit whole.
class BoundedWriter {
public:
    // The capacity must be at least 1, since 0 would wrap the limit. One unit is kept back for the
    // terminator: 64 gives a limit of 63.
    BoundedWriter(char16_t* out, size_t capacity) : out_(out), limit_(capacity - 1) {}
    bool Put(std::u16string_view units) {
        // length_ never passes limit_, so this subtraction cannot wrap.
        if (units.size() > limit_ - length_) {
            return false;
        }
        std::copy(units.begin(), units.end(), out_ + length_);
        length_ += units.size();
        return true;
    }
    size_t Finish() {
        out_[length_] = u'\0';
        return length_;
    }

private:
    char16_t* out_;
    size_t limit_;
    size_t length_ = 0;
};

std::u16string Decimal(int32_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

} // namespace

const MessageTextEntry& MessageTextInfo(MessageText index) {
    const auto at = static_cast<int32_t>(index);
    if (at < 0 || at >= MESSAGE_TEXT_COUNT) {
        return kNoEntry;
    }
    return kEntries[static_cast<size_t>(at)];
}

void LoadMessageTexts(MessageTextTable& messageText) {
    CCeTextResource reader;
    const bool opened = reader.Open(kTextResourcePath) == 1;
    for (int32_t index = 0; index < MESSAGE_TEXT_COUNT; ++index) {
        const MessageTextEntry& entry = kEntries[static_cast<size_t>(index)];
        auto buffer = std::make_unique<char16_t[]>(MESSAGE_TEXT_CHARS); // zero-filled
        if (opened) {
            // A key the file lacks leaves the buffer empty: the built-in text then.
            static_cast<void>(
                reader.GetString(entry.section, entry.key, buffer.get(), MESSAGE_TEXT_CHARS));
        }
        if (buffer[0] == u'\0') {
            const std::u16string_view builtIn(entry.builtIn);
            const size_t units = std::min(builtIn.size(), size_t{MESSAGE_TEXT_CHARS - 1});
            std::copy_n(builtIn.begin(), units, buffer.get());
        }
        messageText[static_cast<MessageText>(index)] = std::move(buffer);
    }
    reader.Close();
}

void LoadMessageKeysAsTexts(MessageTextTable& messageText) {
    for (size_t index = 0; index < kEntries.size(); ++index) {
        auto buffer = std::make_unique<char16_t[]>(MESSAGE_TEXT_CHARS); // zero-filled
        const std::string_view key(kEntries[index].key);                // ASCII
        // There is no length check: the longest key, "UpgradeFileNotExist", has 19 units, and a
        // new key must stay below 64 to leave a terminator.
        std::copy(key.begin(), key.end(), buffer.get());
        messageText[static_cast<MessageText>(index)] = std::move(buffer);
    }
}

int32_t FormatMessageText(char16_t* out, size_t capacity, const char16_t* text, MessageText index,
                          std::initializer_list<int32_t> values) {
    if (out == nullptr || capacity == 0) {
        return 0;
    }
    BoundedWriter writer(out, capacity);
    if (text == nullptr) {
        return static_cast<int32_t>(writer.Finish());
    }
    const int32_t placeholders = PlaceholderCount(MessageTextInfo(index).builtIn);
    int32_t filled = 0;
    const int32_t* nextValue = values.begin();
    for (size_t i = 0; text[i] != u'\0'; ++i) {
        const char16_t unit = text[i];
        std::u16string_view piece(text + i, 1);
        // Text "%d/%d" with values 3 and 12 gives "3/12"; with only the value 3 it gives "3/%d".
        // Looking one unit ahead stays inside the text, because the unit at i is not the
        // terminator.
        if (unit == u'%' && text[i + 1] == u'd' && filled < placeholders &&
            nextValue != values.end()) {
            const std::u16string number = Decimal(*nextValue++);
            ++filled;
            // A number that does not fit is dropped whole, and the loop ends so that no later,
            // shorter piece is appended after the gap.
            if (!writer.Put(number)) {
                break;
            }
            ++i;
            continue;
        }
        if (unit == u'%' && (text[i + 1] == u'%' || text[i + 1] == u'd')) {
            // Taking both units at once keeps the second '%' of "%%d" from starting a placeholder.
            piece = std::u16string_view(text + i, 2); // shown as it stands
        } else if (IsHighSurrogate(unit) && IsLowSurrogate(text[i + 1])) {
            piece = std::u16string_view(text + i, 2); // a pair is kept whole
        }
        if (!writer.Put(piece)) {
            break;
        }
        i += piece.size() - 1;
    }
    return static_cast<int32_t>(writer.Finish());
}
