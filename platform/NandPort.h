// The NAND latch window: data register (offset 0x00, 8- or 32-bit), command latch
// (0x10, 8-bit write) and address latch (0x18, 8-bit write). The real device maps
// the window as volatile memory; the host serves it with a simulated chip.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace platform {

// The large-page command set spoken through the window, and the status bits.
namespace nand_protocol {
constexpr uint8_t kCmdReadSetup = 0x00;
constexpr uint8_t kCmdReadConfirm = 0x30;
constexpr uint8_t kCmdReadColumn = 0x05;
constexpr uint8_t kCmdReadColumnConfirm = 0xE0;
constexpr uint8_t kCmdProgramSetup = 0x80;
constexpr uint8_t kCmdProgramColumn = 0x85;
constexpr uint8_t kCmdProgramConfirm = 0x10;
constexpr uint8_t kCmdEraseSetup = 0x60;
constexpr uint8_t kCmdEraseConfirm = 0xD0;
constexpr uint8_t kCmdReadStatus = 0x70;
constexpr uint8_t kCmdReset = 0xFF;

constexpr uint8_t kStatusReady = 0x40;
constexpr uint8_t kStatusFail = 0x01;
} // namespace nand_protocol

// Width of the data register accesses that move a run of bytes.
enum class DataWidth : uint8_t { Bits8, Bits32 };

class NandPort {
public:
    virtual ~NandPort() = default;
    virtual void WriteCommand(uint8_t command) = 0;
    virtual void WriteAddress(uint8_t address) = 0;
    virtual uint8_t ReadData8() = 0;
    virtual uint32_t ReadData32() = 0; // four bytes, first byte in the low bits
    virtual void WriteData8(uint8_t value) = 0;
    virtual void WriteData32(uint32_t value) = 0;

    // A run of `count` bytes through the data register, in order: one access a
    // byte (Bits8), or one a word with the first byte in the low bits (Bits32; a
    // count that is not a multiple of 4 ends in byte accesses). The buffer may
    // have any alignment. The chip sees exactly the single accesses the run
    // stands for; these defaults issue them one by one, and a port that can move
    // the run at once overrides them.
    virtual void ReadData(uint8_t* to, size_t count, DataWidth width);
    virtual void WriteData(const uint8_t* from, size_t count, DataWidth width);
};

inline void NandPort::ReadData(uint8_t* to, size_t count, DataWidth width) {
    size_t i = 0;
    if (width == DataWidth::Bits32) {
        for (; i + 4 <= count; i += 4) {
            const uint32_t word = ReadData32();
            to[i] = static_cast<uint8_t>(word);
            to[i + 1] = static_cast<uint8_t>(word >> 8);
            to[i + 2] = static_cast<uint8_t>(word >> 16);
            to[i + 3] = static_cast<uint8_t>(word >> 24);
        }
    }
    for (; i < count; ++i) {
        to[i] = ReadData8();
    }
}

inline void NandPort::WriteData(const uint8_t* from, size_t count, DataWidth width) {
    size_t i = 0;
    if (width == DataWidth::Bits32) {
        for (; i + 4 <= count; i += 4) {
            WriteData32(uint32_t{from[i]} | (uint32_t{from[i + 1]} << 8) |
                        (uint32_t{from[i + 2]} << 16) | (uint32_t{from[i + 3]} << 24));
        }
    }
    for (; i < count; ++i) {
        WriteData8(from[i]);
    }
}

// The real device's window: every access is one volatile load or store; a run
// is a loop of them, so the bus sees the same accesses without a call each.
class MemoryMappedNandPort final : public NandPort {
public:
    explicit MemoryMappedNandPort(volatile uint8_t* window) : window_(window) {}
    void WriteCommand(uint8_t command) override { window_[0x10] = command; }
    void WriteAddress(uint8_t address) override { window_[0x18] = address; }
    uint8_t ReadData8() override { return window_[0x00]; }
    uint32_t ReadData32() override { return *reinterpret_cast<volatile uint32_t*>(window_); }
    void WriteData8(uint8_t value) override { window_[0x00] = value; }
    void WriteData32(uint32_t value) override {
        *reinterpret_cast<volatile uint32_t*>(window_) = value;
    }
    void ReadData(uint8_t* to, size_t count, DataWidth width) override {
        size_t i = 0;
        if (width == DataWidth::Bits32) {
            if (InWholeWords(to)) {
                volatile uint32_t* const data = DataRegister();
                for (; i + kStepBytes <= count; i += kStepBytes) {
                    ReadStep(data, to + i, kStepWords);
                }
            }
            for (; i + 4 <= count; i += 4) {
                const uint32_t word = *reinterpret_cast<volatile uint32_t*>(window_);
                to[i] = static_cast<uint8_t>(word);
                to[i + 1] = static_cast<uint8_t>(word >> 8);
                to[i + 2] = static_cast<uint8_t>(word >> 16);
                to[i + 3] = static_cast<uint8_t>(word >> 24);
            }
        }
        for (; i < count; ++i) {
            to[i] = window_[0x00];
        }
    }
    void WriteData(const uint8_t* from, size_t count, DataWidth width) override {
        size_t i = 0;
        if (width == DataWidth::Bits32) {
            if (InWholeWords(from)) {
                volatile uint32_t* const data = DataRegister();
                for (; i + kStepBytes <= count; i += kStepBytes) {
                    WriteStep(data, from + i, kStepWords);
                }
            }
            for (; i + 4 <= count; i += 4) {
                *reinterpret_cast<volatile uint32_t*>(window_) =
                    uint32_t{from[i]} | (uint32_t{from[i + 1]} << 8) |
                    (uint32_t{from[i + 2]} << 16) | (uint32_t{from[i + 3]} << 24);
            }
        }
        for (; i < count; ++i) {
            window_[0x00] = from[i];
        }
    }

private:
    // A word-aligned buffer on a little-endian CPU holds a register word's bytes
    // in memory order: whole-word loads and stores, eight words a step (byte by
    // byte, each word is four loads or stores and three shifts on the device's
    // CPU). The window sees the same accesses either way.
    // The register's address is held in a local: a store into the buffer
    // could otherwise change window_ as far as the compiler knows.
    static constexpr size_t kStepBytes = 32;
    static constexpr auto kStepWords = std::make_index_sequence<kStepBytes / 4>{};
    static bool InWholeWords(const uint8_t* buffer) {
        return std::endian::native == std::endian::little &&
               reinterpret_cast<std::uintptr_t>(buffer) % 4 == 0;
    }
    volatile uint32_t* DataRegister() const {
        return reinterpret_cast<volatile uint32_t*>(window_);
    }
    template <size_t... K>
    static void ReadStep(volatile uint32_t* data, uint8_t* to, std::index_sequence<K...>) {
        uint32_t words[sizeof...(K)];
        ((words[K] = *data), ...); // in order, one access each
        std::memcpy(std::assume_aligned<4>(to), words, sizeof words);
    }
    template <size_t... K>
    static void WriteStep(volatile uint32_t* data, const uint8_t* from, std::index_sequence<K...>) {
        uint32_t words[sizeof...(K)];
        std::memcpy(words, std::assume_aligned<4>(from), sizeof words);
        (Store(data, words[K]), ...); // in order, one access each
    }
    static void Store(volatile uint32_t* data, uint32_t word) { *data = word; }

    volatile uint8_t* window_;
};

} // namespace platform
