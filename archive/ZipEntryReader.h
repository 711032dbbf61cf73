// Reading one entry's uncompressed bytes, with its end and CRC-32 checked.
#pragma once

#include <minizip/unzip.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "archive/ZipArchive.h"
#include "archive/ZipInternal.h"
#include "archive/ZipTraditionalCipher.h"

namespace ziparchive {

// The library's current entry opened for reading its uncompressed bytes, with
// the end of the entry and its CRC-32 checked. The library checks the local
// header and says where the data starts; plain entries are then read here
// straight from the archive's bytes: deflated ones inflated in place, stored
// ones copied (no copy through the library's buffer, whose byte loop costs
// more than inflating, and a faster CRC-32 than the library's). Encrypted
// entries are read raw through the library, decrypted and inflated here. Not
// movable: the inflate state points back at its stream.
class EntryReader {
public:
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;
    ~EntryReader();

    // `archive`: the bytes the library reads, where a plain entry's data lies.
    [[nodiscard]] static ZipStatus Open(unzFile file, std::span<const uint8_t> archive,
                                        std::unique_ptr<EntryReader>& out);

    // Fills `buffer` up to `size` bytes unless the entry ends first. False when
    // reading or inflating failed or the data ended before the entry did.
    bool Read(uint8_t* buffer, uint32_t size, uint32_t& got);

    bool AtEnd() const { return delivered_ == expectedSize_; }
    // The encryption check byte did not match the empty password.
    bool CheckFailed() const { return checkFailed_; }

    // Closes the entry in the library. At the end of the entry: false when the
    // data does not match its CRC-32.
    bool Finish();

private:
    EntryReader(unzFile file, const unz_file_info64& info)
        : file_(file), encrypted_((info.flag & kFlagEncrypted) != 0),
          deflated_(info.compression_method == kMethodDeflated),
          expectedSize_(info.uncompressed_size), expectedCrc_(info.crc), info_(info) {}

    // Opened raw in the library, which checks the local header; the entry's
    // bytes are then taken in place, never beyond the archive or the entry's
    // compressed size. A stored entry's sizes must agree and its data lie whole
    // inside the archive.
    [[nodiscard]] ZipStatus OpenDirect(std::span<const uint8_t> archive);

    // The next bytes of a stored entry, copied from the archive.
    bool Copy(uint8_t* out, uint32_t room, uint32_t& produced);

    [[nodiscard]] ZipStatus OpenEncrypted();

    // Raw, still encrypted bytes from the library, decrypted in place.
    bool ReadRaw(uint8_t* buffer, uint32_t size, uint32_t& got);

    bool InflateSome(uint8_t* out, uint32_t room, uint32_t& produced);

    // Inflates what input the stream holds into `out`.
    bool Inflate(uint8_t* out, uint32_t room, uint32_t& produced);

    unzFile file_;
    bool encrypted_;
    bool deflated_;
    ZPOS64_T expectedSize_;
    uint32_t expectedCrc_;
    unz_file_info64 info_;
    bool libraryOpen_ = false;
    std::span<const uint8_t> stored_; // a plain stored entry's data in the archive
    bool checkFailed_ = false;
    ZipTraditionalCipher cipher_{""};
    bool inflating_ = false;
    z_stream inflater_{};
    std::vector<uint8_t> input_;
    ZPOS64_T delivered_ = 0;
    uint32_t crc_ = 0;
};

} // namespace ziparchive
