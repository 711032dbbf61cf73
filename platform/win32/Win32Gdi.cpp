// Drawing on Windows' GDI: contexts, bitmaps, DIB sections, block transfers, the
// colour-keyed copy and text. The platform's GDI handles are the GDI handles.
//
// Headless, the screen is a memory bitmap: the contexts of visible windows and
// of the screen draw into it (see Win32Display.cpp).
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/Gdi.h"
#include "platform/win32/Win32Fonts.h"
#include "platform/win32/Win32Internal.h"

namespace platform {

using win32::FromHdc;
using win32::ToHdc;
using win32::ToHwnd;

namespace {

// These casts change only the type, with no table or wrapper between, so null and Windows' own
// failure results pass through unchanged.
HGDIOBJ ToGdi(GdiHandle object) {
    return reinterpret_cast<HGDIOBJ>(object);
}
GdiHandle FromGdi(HGDIOBJ object) {
    return reinterpret_cast<GdiHandle>(object);
}

// Null stands for the whole screen. For a window only its own WS_VISIBLE bit counts, not its
// parents', so a visible child of a hidden parent still draws to the screen.
bool DrawsToScreen(HWND window) {
    return window == nullptr || (::GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

} // namespace

DcHandle GetDC(WindowHandle window) {
    HWND hwnd = ToHwnd(window);
    if (hwnd != nullptr && !::IsWindow(hwnd)) {
        return nullptr;
    }
    // Headless, visible windows and the null window get the memory bitmap's context; a hidden
    // window falls through to a context of its own from Windows, so its drawing stays off the
    // simulated screen.
    if (HDC screen = win32::HeadlessScreenDc(); screen != nullptr && DrawsToScreen(hwnd)) {
        return FromHdc(screen);
    }
    return FromHdc(::GetDC(hwnd));
}

int32_t ReleaseDC(WindowHandle window, DcHandle dc) {
    HWND hwnd = ToHwnd(window);
    if (dc == nullptr) {
        return 0;
    }
    // GetDC hands out the headless context without calling ::GetDC, so it has no release to match.
    // With a real window display HeadlessScreenDc is null and dc is not, so the release goes to
    // Windows.
    if (ToHdc(dc) != win32::HeadlessScreenDc()) {
        if (::ReleaseDC(hwnd, ToHdc(dc)) == 0) {
            return 0;
        }
    }
    // Visibility is asked again here, not remembered from GetDC: a window hidden in between is not
    // reported. A failed release has already returned, and the null window is never reported.
    if (hwnd != nullptr && DrawsToScreen(hwnd)) {
        win32::ScreenDrawn(hwnd);
    }
    return 1;
}

DcHandle CreateCompatibleDC(DcHandle dc) {
    return FromHdc(::CreateCompatibleDC(ToHdc(dc)));
}

// For contexts from CreateCompatibleDC; those from GetDC go back through ReleaseDC, which also
// reports the drawing.
bool DeleteDC(DcHandle dc) {
    return ::DeleteDC(ToHdc(dc)) != FALSE;
}

BitmapHandle CreateCompatibleBitmap(DcHandle dc, int32_t width, int32_t height) {
    return FromGdi(::CreateCompatibleBitmap(ToHdc(dc), width, height));
}

// Returns the object selected before; the caller selects it back before deleting its own.
GdiHandle SelectObject(DcHandle dc, GdiHandle object) {
    return FromGdi(::SelectObject(ToHdc(dc), ToGdi(object)));
}

bool DeleteObject(GdiHandle object) {
    return ::DeleteObject(ToGdi(object)) != FALSE;
}

// The copy itself does not notify the display; ReleaseDC does that once the window's drawing is
// finished.
bool BitBlt(DcHandle target, int32_t x, int32_t y, int32_t width, int32_t height, DcHandle source,
            int32_t sourceX, int32_t sourceY, uint32_t rasterOperation) {
    return ::BitBlt(ToHdc(target), x, y, width, height, ToHdc(source), sourceX, sourceY,
                    rasterOperation) != FALSE;
}

// Answers for bitmaps only: a font, brush or pen gives 0. A larger buffer is accepted, but only
// sizeof(BitmapDescription) bytes are written, and that is the count returned.
int32_t GetObject(GdiHandle object, int32_t size, void* out) {
    if (object == nullptr || out == nullptr ||
        size < static_cast<int32_t>(sizeof(BitmapDescription))) {
        return 0;
    }
    if (::GetObjectType(ToGdi(object)) != OBJ_BITMAP) {
        return 0;
    }
    BITMAP native{};
    if (::GetObjectW(ToGdi(object), sizeof(native), &native) == 0) {
        return 0;
    }
    BitmapDescription description;
    description.type = native.bmType;
    description.width = native.bmWidth;
    description.height = native.bmHeight;
    description.widthBytes = native.bmWidthBytes;
    description.planes = native.bmPlanes;
    description.bitsPerPixel = native.bmBitsPixel;
    // Null for a bitmap from CreateCompatibleBitmap; for a DIB section, the address of its pixels.
    description.bits = native.bmBits;
    std::memcpy(out, &description, sizeof(description));
    return static_cast<int32_t>(sizeof(description));
}

BitmapHandle CreateDIBSection(DcHandle dc, const BitmapInfo* info, uint32_t usage, void** bits,
                              Handle section, uint32_t offset) {
    // The copy below relies on these sizes: 40 header bytes and 256 colours of 4 bytes make 1064.
    static_assert(sizeof(BitmapInfoHeader) == sizeof(BITMAPINFOHEADER));
    static_assert(sizeof(BitmapInfo) == sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    if (info == nullptr || bits == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The platform's info block is laid out as Windows' BITMAPINFO with room for
    // 256 colours.
    BITMAPINFO* native = static_cast<BITMAPINFO*>(::operator new(sizeof(BitmapInfo)));
    // Copies the full block whatever the colour depth, so info must point to a whole BitmapInfo
    // even when the bitmap uses no colour table.
    std::memcpy(native, info, sizeof(BitmapInfo));
    // A null section stays null through NativeOf, and Windows then allocates the pixel memory
    // itself; that memory lives until the bitmap is deleted.
    HBITMAP bitmap =
        ::CreateDIBSection(ToHdc(dc), native, usage, bits, win32::NativeOf(section), offset);
    ::operator delete(native);
    return FromGdi(bitmap);
}

bool TransparentImage(DcHandle target, int32_t x, int32_t y, int32_t width, int32_t height,
                      DcHandle source, int32_t sourceX, int32_t sourceY, int32_t sourceWidth,
                      int32_t sourceHeight, uint32_t transparentColor) {
    // The device's TransparentImage is desktop Windows' TransparentBlt, but an
    // empty rectangle draws nothing and fails (desktop Windows draws something
    // from an empty source and calls it done).
    if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return ::TransparentBlt(ToHdc(target), x, y, width, height, ToHdc(source), sourceX, sourceY,
                            sourceWidth, sourceHeight, transparentColor) != FALSE;
}

FontHandle CreateFontIndirect(const LogFont& font) {
    LOGFONTW native{};
    native.lfHeight = font.height;
    native.lfWidth = font.width;
    native.lfEscapement = font.escapement;
    native.lfOrientation = font.orientation;
    native.lfWeight = font.weight;
    native.lfItalic = font.italic;
    native.lfUnderline = font.underline;
    native.lfStrikeOut = font.strikeOut;
    native.lfCharSet = font.charSet;
    native.lfOutPrecision = font.outPrecision;
    native.lfClipPrecision = font.clipPrecision;
    native.lfQuality = font.quality;
    native.lfPitchAndFamily = font.pitchAndFamily;
    static_assert(sizeof(native.lfFaceName) == sizeof(font.faceName));
    std::memcpy(native.lfFaceName, font.faceName, sizeof(native.lfFaceName));
    // A name filling all 32 units has no terminator, and ResolveFontFace reads it as a terminated
    // string; index 31 is therefore always cleared.
    native.lfFaceName[LF_FACESIZE - 1] = 0;
    // Must follow the name's copy, since it may replace the face in place; height, weight and the
    // other fields stay as asked.
    win32::ResolveFontFace(native);
    return FromGdi(::CreateFontIndirectW(&native));
}

int32_t SetBkMode(DcHandle dc, int32_t mode) {
    return ::SetBkMode(ToHdc(dc), mode);
}

uint32_t SetTextColor(DcHandle dc, uint32_t color) {
    return ::SetTextColor(ToHdc(dc), color);
}

int32_t DrawText(DcHandle dc, const char16_t* text, int32_t count, Rect* rect, uint32_t format) {
    // Null arguments give 0, the same result as a failed DrawTextW.
    if (text == nullptr || rect == nullptr) {
        return 0;
    }
    RECT native{rect->left, rect->top, rect->right, rect->bottom};
    const int height = ::DrawTextW(ToHdc(dc), win32::Wide(text), count, &native, format);
    return height;
}

} // namespace platform
