// The program's own resources, compiled into it by windres and read as the
// device reads them.
#include "platform/Resources.h"
#include "platform/win32/Win32Internal.h"

namespace platform {

ModuleHandle GetModuleHandle() {
    return ::GetModuleHandleW(nullptr);
}

ResourceData FindResourceData(ModuleHandle module, uint32_t id, uint32_t type) {
    HMODULE native = static_cast<HMODULE>(module != nullptr ? module : ::GetModuleHandleW(nullptr));
    HRSRC found = ::FindResourceW(native, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = ::LoadResource(native, found);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
        return {};
    }
    return ResourceData{static_cast<const uint8_t*>(bytes), ::SizeofResource(native, found)};
}

} // namespace platform
