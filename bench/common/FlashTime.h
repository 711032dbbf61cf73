// The time the device's own flash would take for what the simulated chip did:
// typical timings of a 1 Gbit large-page SLC NAND (2048 + 64 bytes a page, 64
// pages a block) applied to the chip's operation counters. Command and address
// cycles and status polls are left out: a few bus cycles per operation.
#pragma once

#include <cstdint>

#include "platform/sim/SimulatedNand.h"

namespace bench {

constexpr double kPageReadSeconds = 25e-6;     // array to page register
constexpr double kPageProgramSeconds = 200e-6; // page register to array
constexpr double kBlockEraseSeconds = 700e-6;
constexpr double kBusSecondsPerByte = 20e-9; // one data register access of a byte

inline double FlashSeconds(const platform::sim::NandCounters& c) {
    return static_cast<double>(c.pageReads) * kPageReadSeconds +
           static_cast<double>(c.pagePrograms) * kPageProgramSeconds +
           static_cast<double>(c.blockErases) * kBlockEraseSeconds +
           static_cast<double>(c.bytesRead + c.bytesWritten) * kBusSecondsPerByte;
}

} // namespace bench
