// What the parts of the zip reader share: its limits, the zip format's
// constants it checks, path helpers and the memory guard of every operation.
#pragma once

#include <minizip/ioapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string_view>

#include "archive/ZipArchive.h"
#include "archive/ZipTraditionalCipher.h"

namespace ziparchive {

inline constexpr uint32_t kTransferBufferSize = 0x4000;
inline constexpr uint32_t kEncryptedInputSize = 0x4000;
inline constexpr uint32_t kEncryptionHeaderSize = ZipTraditionalCipher::kHeaderSize;
// Longest stored name read from the central directory, without its terminator.
inline constexpr uint32_t kStoredNameMax = kZipMaxPath - 1;
// minizip never finds a name of this many bytes or more.
inline constexpr size_t kLocateNameLimit = 256;
// One library read never asks for more than this, so its int result cannot overflow.
inline constexpr uint32_t kMaxReadPerCall = 1u << 30;

inline constexpr uint32_t kMethodStored = 0;
inline constexpr uint32_t kMethodDeflated = 8;
inline constexpr uint32_t kFlagEncrypted = 0x0001;
inline constexpr uint32_t kFlagDataDescriptor = 0x0008;

inline bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// A path is absolute when it starts at the root or names a drive ("C:...").
inline bool IsAbsolutePath(std::u16string_view path) {
    return (!path.empty() && IsSeparator(path[0])) || (path.size() > 1 && path[1] == u':');
}

inline bool FitsPath(size_t length) {
    return length < static_cast<size_t>(kZipMaxPath);
}

inline uint32_t Saturate32(ZPOS64_T value) {
    return static_cast<uint32_t>(std::min<ZPOS64_T>(value, std::numeric_limits<uint32_t>::max()));
}

// Memory exhaustion anywhere in an operation becomes a status, never a crash.
template <typename Operation> ZipStatus Guarded(ZipStatus onNoMemory, Operation&& operation) {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return onNoMemory;
    }
}

} // namespace ziparchive
