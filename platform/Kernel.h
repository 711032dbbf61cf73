// Kernel services the flash driver and the controller rely on: control codes of
// the board, the per-thread kernel mode, and mapping the NAND latch window.
#pragma once

#include <cstdint>

namespace platform {

class NandPort;

constexpr uint32_t kIoctlHalReboot = 0x0101003C;
// Board control code: request record {request, gpio, level}, 68 bytes.
constexpr uint32_t kIoctlBoardControl = 0x01013F9F;
constexpr uint32_t kBoardRequestSetGpio = 6;
constexpr uint32_t kBoardControlRecordSize = 68;

// Sends a control code to the platform. kIoctlHalReboot asks for a device
// restart (a simulated device ends the run).
bool KernelIoControl(uint32_t code, void* input, uint32_t inputSize, void* output,
                     uint32_t outputSize, uint32_t* bytesReturned);

// Switches the calling thread's kernel mode; returns the previous mode.
bool SetKMode(bool kernelMode);

// Maps `size` bytes of device memory at `physicalAddress`. For the NAND window
// (kNandWindowAddress, kNandWindowSize) the result is the window's port object;
// null when it cannot be mapped.
constexpr uint64_t kNandWindowAddress = 0x9C000000;
constexpr uint32_t kNandWindowSize = 32;
NandPort* MapIoSpace(uint64_t physicalAddress, uint32_t size, bool cached);

} // namespace platform
