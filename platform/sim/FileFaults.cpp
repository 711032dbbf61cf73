#include "platform/sim/FileFaults.h"

#include <mutex>

#include "platform/Types.h"

namespace platform::sim {

namespace {

struct State {
    std::mutex mutex;
    FileFaults faults;
    uint64_t writes = 0;
    uint64_t reads = 0;
    bool powerCut = false;
    std::function<void()> action;
    FileChangeHook changeHook;
};

State& GetState() {
    static State state;
    return state;
}

} // namespace

void SetFileFaults(const FileFaults& faults) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.faults = faults;
    state.writes = 0;
    state.reads = 0;
    state.powerCut = false;
}

FileWrite TakeFileWrite() {
    State& state = GetState();
    std::function<void()> action;
    {
        std::lock_guard lock(state.mutex);
        if (state.powerCut) {
            return FileWrite::PowerCut;
        }
        // With powerCutAfter at 2, writes 1 and 2 pass and the third finds the power gone; that
        // write is not counted.
        if (state.faults.powerCutAfter && state.writes >= *state.faults.powerCutAfter) {
            state.powerCut = true;
            action = state.action;
        } else {
            const uint64_t number = ++state.writes; // 1 = the first write
            // Tested before the full disk: with both set to 3, write 3 gives IoError and write 4
            // DiskFull. Failed writes count too.
            if (state.faults.errorAtWrite && number == *state.faults.errorAtWrite) {
                return FileWrite::IoError;
            }
            if (state.faults.fullAtWrite && number >= *state.faults.fullAtWrite) {
                return FileWrite::DiskFull;
            }
            return FileWrite::Done;
        }
    }
    // Called without the lock, so the action may use the functions of this file.
    if (action) {
        action();
    }
    return FileWrite::PowerCut;
}

bool FilePowerCut() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    return state.powerCut;
}

void CutFilePower() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.powerCut = true;
}

void SetFilePowerCutAction(std::function<void()> action) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.action = std::move(action);
}

uint64_t FileWritesTaken() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    return state.writes;
}

FileRead TakeFileRead() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    const uint64_t number = ++state.reads; // 1 = the first read
    return state.faults.errorAtRead && number == *state.faults.errorAtRead ? FileRead::IoError
                                                                           : FileRead::Done;
}

uint64_t FileReadsTaken() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    return state.reads;
}

size_t ReadCutShortByError(void* buffer, size_t itemSize, size_t itemCount, FILE* stream) {
    const size_t delivered =
        itemCount / 2 > 0 ? std::fread(buffer, itemSize, itemCount / 2, stream) : 0;
    // A seek clears the end-of-file indicator and leaves the error indicator.
    std::fseek(stream, 0, SEEK_CUR);
    return delivered;
}

void SetFileChangeHook(FileChangeHook hook) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.changeHook = std::move(hook);
}

uint32_t AskFileChange(FileChange change, std::u16string_view path, std::u16string_view target) {
    FileChangeHook hook;
    {
        State& state = GetState();
        std::lock_guard lock(state.mutex);
        hook = state.changeHook;
    }
    return hook ? hook(change, path, target) : kErrorSuccess;
}

} // namespace platform::sim
