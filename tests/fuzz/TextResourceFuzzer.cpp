// The text resource file over arbitrary bytes: the message texts loaded from it
// as the controller loads them, each formatted with its values, and lookups
// with tight output buffers.
#include <cstdint>
#include <memory>

#include "tests/fuzz/FuzzSupport.h"
#include "ui/CCeTextResource.h"
#include "ui/MessageText.h"
#include "ui/MessageTexts.h"

namespace {

// The host spelling of the folder the device made ("\Nand Flash" matches it).
constexpr char kTextFile[] = "NAND Flash/QX40/textres_kor.txt";

qxfuzz::FuzzDevice& Device() {
    static qxfuzz::FuzzDevice device;
    return device;
}

size_t Terminated(const char16_t* text, size_t capacity) {
    size_t length = 0;
    while (length < capacity && text[length] != 0) {
        ++length;
    }
    return length;
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::QuietProcess();
    Device();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Device().Write(kTextFile, {data, size});

    MessageTextTable texts;
    LoadMessageTexts(texts);
    for (int32_t index = 0; index < MESSAGE_TEXT_COUNT; ++index) {
        const char16_t* text = texts[static_cast<MessageText>(index)].get();
        QXFUZZ_CHECK(text != nullptr);
        const size_t length = Terminated(text, MESSAGE_TEXT_CHARS);
        QXFUZZ_CHECK(length > 0 && length < static_cast<size_t>(MESSAGE_TEXT_CHARS));
        // A text from the file never reads values it was not given.
        char16_t out[96];
        const int32_t written =
            FormatMessageText(out, std::size(out), text, static_cast<MessageText>(index), {7, 11});
        QXFUZZ_CHECK(written >= 0 && static_cast<size_t>(written) < std::size(out));
        QXFUZZ_CHECK(out[written] == 0);
    }

    // Values, cut or whole, never end in the first half of a surrogate pair.
    CCeTextResource reader;
    if (reader.Open(kTextResourcePath) != 1) {
        return 0;
    }
    for (const size_t capacity : {1u, 2u, 3u, 8u}) {
        char16_t out[8];
        const int32_t found = reader.GetString("UPGRADER", "Progress", out, capacity);
        QXFUZZ_CHECK(found == 0 || found == -1);
        const size_t length = Terminated(out, capacity);
        QXFUZZ_CHECK(length < capacity);
        QXFUZZ_CHECK(found == 0 || length == 0);
        QXFUZZ_CHECK(length == 0 || !IsHighSurrogate(out[length - 1]));
    }
    reader.Close();
    return 0;
}
