// The zip reader's handle: the archive's bytes as minizip's stream, the
// library's position, the entry open for extraction in pieces, the cached
// record and the base folder of extraction.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "archive/ZipArchive.h"
#include "archive/ZipEntryReader.h"
#include "archive/ZipMemoryStream.h"

struct ZipArchive::State {
    State(const void* data, uint32_t length) : stream(data, length) {}
    ~State() {
        openReader.reset(); // the entry closes before the archive
        if (file) {
            unzClose(file);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ZipMemoryStream stream; // minizip holds its address: the state never moves
    unzFile file = nullptr;
    int32_t entryCount = 0;
    int32_t currentEntry = -1; // the library's current entry; -1 when unknown
    int32_t openEntry = -1;    // the entry open for memory extraction
    std::unique_ptr<ziparchive::EntryReader> openReader;
    ZipEntry cachedRecord;
    int32_t cachedIndex = -1;
    bool cachedNameIsUtf8 = true; // the cached record's stored name
    std::unique_ptr<uint8_t[]> transferBuffer;
    std::u16string baseDirectory = u"\\";

    void CloseOpenEntry() {
        openReader.reset();
        openEntry = -1;
    }
    std::span<const uint8_t> Bytes() const { return {stream.Data(), stream.Length()}; }
    // Ok when the local header's name equals the directory's; InflateFailed
    // when the library runs out of memory opening the entry; else BadLocalHeader.
    [[nodiscard]] ZipStatus CheckLocalName();

    // The directory holds exactly the entries its end records count, each
    // reachable (checked once, when the archive opens).
    bool DirectoryHoldsItsCount();

    // Moves the library to entry `index`: forward from where it stands, or from
    // the first entry for a lower index. The library walks the directory the
    // same way each time, and every counted entry was reached when the archive
    // opened.
    bool PositionOn(int32_t index) {
        if (currentEntry < 0 || index < currentEntry) {
            if (unzGoToFirstFile(file) != UNZ_OK) {
                currentEntry = -1;
                return false;
            }
            currentEntry = 0;
        }
        while (currentEntry < index) {
            if (unzGoToNextFile(file) != UNZ_OK) {
                currentEntry = -1;
                return false;
            }
            ++currentEntry;
        }
        return true;
    }

    [[nodiscard]] ZipStatus BuildRecord(ZipEntry& record);
    int32_t Locate(const std::string& wanted, bool ignoreCase);
};
