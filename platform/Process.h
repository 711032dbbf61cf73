// Process creation.
#pragma once

namespace platform {

// Starts the program at the device path `path` with no command line. True when
// the process was created. The new process's handles are not kept.
bool CreateProcess(const char16_t* path);

} // namespace platform
