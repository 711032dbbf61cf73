#include "flash/BlockZeroCopy.h"

#include <array>
#include <cstring>
#include <new>

#include "archive/CCeFile.h"
#include "flash/OsSlotRecord.h"
#include "platform/Debug.h"
#include "platform/FileSystem.h"
#include "platform/LittleEndian.h"

namespace {

constexpr size_t kSumBytes = 4;

uint32_t WordSum(const uint8_t* bytes, size_t size) {
    return PageSum(bytes, static_cast<uint32_t>(size));
}

bool WriteAll(platform::Handle file, const void* data, size_t size) {
    uint32_t written = 0;
    return platform::WriteFile(file, data, static_cast<uint32_t>(size), &written) &&
           written == size;
}

// The whole file into `into` (bytes + sum): Damaged when it is not exactly that
// long, Unreadable when the read fails.
BlockZeroCopyState ReadWhole(CCeFile& file, uint8_t* into, size_t size) {
    if (file.GetSize() != static_cast<int32_t>(size)) {
        return BlockZeroCopyState::Damaged;
    }
    const BytesRead read = ReadBytes(file, into, static_cast<int32_t>(size));
    switch (read.end) {
    case ReadEnd::Whole:
        return BlockZeroCopyState::Whole;
    case ReadEnd::FileEnd:
        return BlockZeroCopyState::Damaged; // shorter than it was a moment ago
    case ReadEnd::Failed:
        break;
    }
    return BlockZeroCopyState::Unreadable;
}

} // namespace

bool WriteBlockZeroCopy(const uint8_t* block, size_t bytes) {
    std::array<uint8_t, kSumBytes> sum{};
    platform::WriteLe32(sum.data(), WordSum(block, bytes));
    bool written = false;
    if (MakeUpgraderFolder()) {
        platform::UniqueHandle file(
            platform::CreateFileForWrite(kBlockZeroCopyPath, platform::kFileAttributeNormal));
        written = platform::IsOpenHandle(file.get()) && WriteAll(file.get(), block, bytes) &&
                  WriteAll(file.get(), sum.data(), sum.size());
    }
    // Read back: the copy is all that may hold pages 1-63 after a cut.
    BlockZeroCopyState state = BlockZeroCopyState::Missing;
    const std::unique_ptr<uint8_t[]> back = written ? ReadBlockZeroCopy(bytes, state) : nullptr;
    if (back == nullptr || std::memcmp(back.get(), block, bytes) != 0) {
        platform::DebugPrintf(u"Failed : the copy of block 0 cannot be written (error %d)\r\n",
                              platform::GetLastError());
        RemoveBlockZeroCopy();
        return false;
    }
    return true;
}

bool BlockZeroCopyLeft() {
    return platform::GetFileAttributes(kBlockZeroCopyPath) != platform::kInvalidFileAttributes;
}

std::unique_ptr<uint8_t[]> ReadBlockZeroCopy(size_t bytes, BlockZeroCopyState& state) {
    state = BlockZeroCopyState::Missing;
    if (!BlockZeroCopyLeft()) {
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> whole(new (std::nothrow) uint8_t[bytes + kSumBytes]);
    if (whole == nullptr) {
        state = BlockZeroCopyState::Unreadable; // no room to look at it says nothing of it
        return nullptr;
    }
    CCeFile file;
    if (!file.Open(kBlockZeroCopyPath, u"rb")) {
        state = BlockZeroCopyState::Damaged;
        return nullptr;
    }
    FileCloser closer(file);
    state = ReadWhole(file, whole.get(), bytes + kSumBytes);
    if (state == BlockZeroCopyState::Whole &&
        platform::ReadLe32(whole.get() + bytes) != WordSum(whole.get(), bytes)) {
        state = BlockZeroCopyState::Damaged;
    }
    return state == BlockZeroCopyState::Whole ? std::move(whole) : nullptr;
}

// A missing copy is no error, and a failed deletion is only logged.
void RemoveBlockZeroCopy() {
    if (BlockZeroCopyLeft() && !platform::DeleteFile(kBlockZeroCopyPath)) {
        platform::DebugPrintf(u"DeleteFile Failed : BLOCK0.NB0 : %d\r\n", platform::GetLastError());
    }
}
