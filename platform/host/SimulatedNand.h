// The simulated NAND chip behind the latch window on the host. It speaks the
// large-page command set over a raw image (2112 bytes a page: 2048 data bytes and
// 64 spare bytes, 64 pages a block, 1024 blocks) and enforces the rules of the
// real part: programming only clears bits, erase sets a block to 0xFF, nothing
// changes while the write-protect line is low.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/NandPort.h"
#include "platform/host/DeviceConfig.h"

namespace platform::host {

struct NandFaults {
    std::set<uint32_t> badBlocks;          // marked when the image is created; erase fails
    std::set<uint32_t> eraseFails;         // erase reports failure, changes nothing
    std::set<uint32_t> programFails;       // program changes nothing, status reports success
    std::vector<ReadFlip> readFlips;       // reads deliver flipped bits
    std::optional<uint64_t> powerCutAfter; // erase/program operations before the cut
};

NandFaults FaultsFromConfig(const DeviceConfig& config);

struct NandCounters {
    uint64_t pageReads = 0;
    uint64_t pagePrograms = 0;
    uint64_t blockErases = 0;
    uint64_t bytesRead = 0;
    uint64_t bytesWritten = 0;
};

struct PortAccess {
    enum class Kind { Command, Address, Read8, Read32, Write8, Write32 };
    Kind kind;
    uint32_t value;
    bool operator==(const PortAccess&) const = default;
};

class SimulatedNand final : public NandPort {
public:
    static constexpr uint32_t kDataSize = 2048;
    static constexpr uint32_t kSpareSize = 64;
    static constexpr uint32_t kPageSize = kDataSize + kSpareSize; // 2112
    static constexpr uint32_t kPagesPerBlock = 64;
    static constexpr uint32_t kBlocks = 1024;
    static constexpr uint64_t kImageSize = uint64_t{kPageSize} * kPagesPerBlock * kBlocks;

    // Opens the image file, creating it erased (with the factory bad blocks of
    // `faults` marked) when missing. Null with `error` set on failure (for example
    // a file of the wrong size).
    static std::unique_ptr<SimulatedNand> OpenImage(const std::filesystem::path& image,
                                                    const NandFaults& faults, std::string& error);
    // An erased chip in memory (tests).
    static std::unique_ptr<SimulatedNand> CreateInMemory(const NandFaults& faults = {});
    ~SimulatedNand() override;

    // NandPort
    void WriteCommand(uint8_t command) override;
    void WriteAddress(uint8_t address) override;
    uint8_t ReadData8() override;
    uint32_t ReadData32() override;
    void WriteData8(uint8_t value) override;
    void WriteData32(uint32_t value) override;
    // Runs move at once (a copy to or from the page register) under the same
    // rules as the single accesses; while recording they record those accesses.
    void ReadData(uint8_t* to, size_t count, DataWidth width) override;
    void WriteData(const uint8_t* from, size_t count, DataWidth width) override;

    // Raw content of a page (kPageSize bytes), for tests and tools.
    uint8_t* Page(uint32_t page);
    const uint8_t* Page(uint32_t page) const;
    void Flush(); // writes the image back to its file (mapped images: msync)

    void SetFaults(const NandFaults& faults);
    NandFaults& Faults();
    // The write-protect line (GPIO 134): high lets the chip erase and program.
    void SetWriteProtectLevel(uint32_t level);
    uint32_t WriteProtectLevel() const;

    const NandCounters& Counters() const;
    void ResetCounters();

    // Protocol errors (an unknown command, an address phase that does not fit).
    const std::vector<std::string>& Errors() const;
    void ClearErrors();

    void SetRecording(bool on);
    const std::vector<PortAccess>& Recorded() const;
    void ClearRecorded();

    // Called once when the power cut happens (default: end the run with status 99).
    void SetPowerCutHandler(std::function<void()> handler);
    bool PowerCut() const;

    struct Impl;

private:
    explicit SimulatedNand(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The chip that MapIoSpace of the NAND window gives in this process, and that the
// board's GPIO request drives. Tests install a fresh one per case.
void InstallSimulatedNand(std::unique_ptr<SimulatedNand> chip);
SimulatedNand* InstalledSimulatedNand();
std::unique_ptr<SimulatedNand> RemoveSimulatedNand();

} // namespace platform::host
