// SIGINT and SIGTERM, taken by one thread of their own, so that what a program
// does on them (write its records, remove its temporary folders) runs outside
// a signal handler and may lock, allocate and write files.
#pragma once

namespace platform::host {

// Called once, on the signal thread, with the number of the first signal.
using StopSignalHandler = void (*)(int signal);

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread it
// starts later) and starts the thread that waits for them. Call it before
// other threads start, so that no thread takes a signal itself.
void HandleStopSignals(StopSignalHandler onSignal);

} // namespace platform::host
