// What the Windows back end's files share: the platform's handles over Windows
// handles, wide strings, and the device time of a simulated device.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// windows.h names its functions' ANSI/wide pairs by macros that would rename
// the platform's functions of the same name; the back end calls the wide
// functions by their own names.
#undef CreateDirectory
#undef CreateFontIndirect
#undef CreateProcess
#undef CreateWindowEx
#undef DefWindowProc
#undef DeleteFile
#undef DialogBoxIndirectParam
#undef DispatchMessage
#undef DrawText
#undef GetFileAttributes
#undef GetMessage
#undef GetModuleHandle
#undef GetObject
#undef IsDialogMessage
#undef PostMessage
#undef RemoveDirectory
#undef SendMessage
#undef SetFileAttributes

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Types.h"
#include "platform/Window.h"

namespace platform::win32 {

// The platform's text is UTF-16 and so is Windows' wide text.
static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline const wchar_t* Wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}
inline wchar_t* Wide(char16_t* text) {
    return reinterpret_cast<wchar_t*>(text);
}
inline const char16_t* Utf16(const wchar_t* text) {
    return reinterpret_cast<const char16_t*>(text);
}

// A kernel object of the platform that owns one Windows handle.
class NativeHandle : public KernelObject {
public:
    explicit NativeHandle(HANDLE handle) : handle_(handle) {}
    ~NativeHandle() override {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    NativeHandle(const NativeHandle&) = delete;
    NativeHandle& operator=(const NativeHandle&) = delete;
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

// A platform handle owning `native` (a valid Windows handle). Should making
// the object fail, the Windows handle is closed before the failure goes on: a
// file left open without sharing would block every later open of it.
inline Handle AdoptHandle(HANDLE native) {
    try {
        return std::make_unique<NativeHandle>(native).release();
    } catch (...) {
        ::CloseHandle(native);
        throw;
    }
}

// The Windows handle behind a platform handle of that kind, or null.
inline HANDLE NativeOf(Handle handle) {
    auto* native = IsOpenHandle(handle) ? dynamic_cast<NativeHandle*>(handle) : nullptr;
    return native != nullptr ? native->Get() : nullptr;
}

// Platform windows and contexts are the Windows handles themselves.
inline HWND ToHwnd(WindowHandle window) {
    return reinterpret_cast<HWND>(window);
}
inline WindowHandle FromHwnd(HWND window) {
    return reinterpret_cast<WindowHandle>(window);
}
inline HDC ToHdc(DcHandle dc) {
    return reinterpret_cast<HDC>(dc);
}
inline DcHandle FromHdc(HDC dc) {
    return reinterpret_cast<DcHandle>(dc);
}

// Real milliseconds for a wait of `deviceMs` of device time (INFINITE stays).
DWORD RealMilliseconds(uint32_t deviceMs);

// --- Waits in device time (Win32Waits.cpp), so that a manual clock of
// platform/sim sees when every device thread waits.

// Wakes waiters: notes activity under the lock the waiters look under.
void NoteWake();
// PostMessageW, noted as activity.
bool PostAndNote(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// SendMessageW; across threads the receiver counts as busy until the answer.
LRESULT SendAndWait(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Under a manual clock the back end keeps the timers in device time (false:
// Windows' own timer is to be used).
bool SetDeviceTimer(HWND window, uintptr_t id, uint32_t periodMs);
bool KillDeviceTimer(HWND window, uintptr_t id);
// Waits until the calling thread's queue holds what `wakeMask` names (sent
// messages are handled meanwhile; a device timer that came due is posted), or
// `object` is signalled (true), or device time reaches `deadline`. `ended`, when
// given, is set by a thread before its end is noted.
bool WaitInDeviceTime(HANDLE object, const std::atomic<bool>* ended, DWORD wakeMask,
                      std::optional<uint64_t> deadline);
// The end flag of a thread the back end started, or null.
const std::atomic<bool>* ThreadEndedFlag(Handle thread);

// The Windows path of a device path below DEVICE\fs (see platform/sim), as a
// wide string; empty (with the last error set) when it cannot be mapped.
std::optional<std::wstring> MapDevicePathForWindows(const char16_t* devicePath);

// The screen's drawing context when drawing goes to a memory bitmap (headless):
// every context of a visible window draws there. Null when a real window shows.
HDC HeadlessScreenDc();
// A drawing to the screen ended (a window context released, a paint ended).
void ScreenDrawn(HWND window);
// The desktop closed one of the program's windows (the device has no such
// control): a run on a window display ends, as closing the host's window ends it.
void WindowClosedByDesktop();

} // namespace platform::win32
