// The NAND latch window: data register (offset 0x00, 8- or 32-bit), command latch
// (0x10, 8-bit write) and address latch (0x18, 8-bit write). The real device maps
// the window as volatile memory; the host serves it with a simulated chip.
#pragma once

#include <cstdint>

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

class NandPort {
public:
    virtual ~NandPort() = default;
    virtual void WriteCommand(uint8_t command) = 0;
    virtual void WriteAddress(uint8_t address) = 0;
    virtual uint8_t ReadData8() = 0;
    virtual uint32_t ReadData32() = 0; // four bytes, first byte in the low bits
    virtual void WriteData8(uint8_t value) = 0;
    virtual void WriteData32(uint32_t value) = 0;
};

// The real device's window: every access is one volatile load or store.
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

private:
    volatile uint8_t* window_;
};

} // namespace platform
