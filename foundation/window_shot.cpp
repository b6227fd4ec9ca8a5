#include "foundation/window_shot.h"

// GDI+ wants IStream, which the lean Windows headers leave out.
#include <objidl.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <mutex>
#include <vector>

#include <gdiplus.h>

#include "foundation/host_text.h"
#include "foundation/unique_resource.h"

namespace {

// A pixel value no window draws everywhere: a picture still made of nothing
// else was not drawn at all.
constexpr uint32_t kUnpainted = 0x00FE01FD;

// GDI+ from start-up to shut-down; every GDI+ object must be gone by then.
class CGdiplusSession {
  public:
    CGdiplusSession() {
        Gdiplus::GdiplusStartupInput input;
        status_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr);
    }
    ~CGdiplusSession() {
        if (status_ == Gdiplus::Ok) {
            Gdiplus::GdiplusShutdown(token_);
        }
    }
    CGdiplusSession(const CGdiplusSession&) = delete;
    CGdiplusSession& operator=(const CGdiplusSession&) = delete;

    Gdiplus::Status Status() const { return status_; }

  private:
    ULONG_PTR token_ = 0;
    Gdiplus::Status status_ = Gdiplus::GenericError;
};

bool FindPngEncoder(CLSID* encoder) {
    UINT count = 0;
    UINT bytes = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) {
        return false;
    }
    // operator new's alignment suits the pointers inside the records.
    std::vector<unsigned char> buffer(bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (Gdiplus::GetImageEncoders(count, bytes, codecs) != Gdiplus::Ok) {
        return false;
    }
    for (UINT i = 0; i < count; ++i) {
        if (codecs[i].MimeType && wcscmp(codecs[i].MimeType, L"image/png") == 0) {
            *encoder = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

bool Painted(const uint32_t* pixels, size_t count) {
    return std::any_of(pixels, pixels + count, [](uint32_t p) { return p != kUnpainted; });
}

bool SavePng(const uint32_t* pixels, int width, int height, const std::wstring& path,
             std::string* error) {
    CGdiplusSession gdiplus;
    if (gdiplus.Status() != Gdiplus::Ok) {
        *error = "GDI+ did not start (status " + std::to_string(gdiplus.Status()) + ")";
        return false;
    }
    CLSID encoder;
    if (!FindPngEncoder(&encoder)) {
        *error = "GDI+ has no PNG encoder";
        return false;
    }
    // Wraps the pixels without copying them; the top byte is not alpha.
    Gdiplus::Bitmap picture(width, height, width * 4, PixelFormat32bppRGB,
                            reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels)));
    Gdiplus::Status status = picture.GetLastStatus();
    if (status == Gdiplus::Ok) {
        status = picture.Save(path.c_str(), &encoder, nullptr);
    }
    if (status != Gdiplus::Ok) {
        DeleteFileW(path.c_str());  // a cut file is no picture
        *error = "GDI+ could not save the PNG (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

}  // namespace

bool SaveWindowShot(HWND window, const std::wstring& path, std::string* error, ShotSource source) {
    // GDI+ is started and shut down per picture; scanner workers take theirs
    // one at a time so one's shut-down never meets another's start.
    static std::mutex oneAtATime;
    std::lock_guard<std::mutex> lock(oneAtATime);

    RECT frame;
    if (!IsWindow(window) || !GetWindowRect(window, &frame)) {
        *error = "the window is gone";
        return false;
    }
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        *error = "the window measures " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first, as GDI+ reads it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    CUniqueDeviceContext memory(CreateCompatibleDC(nullptr));
    void* bits = nullptr;
    CUniqueGdiObject bitmap(
        CreateDIBSection(memory.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!memory || !bitmap || !bits) {
        *error = "no bitmap of " + std::to_string(width) + " x " + std::to_string(height) + ": " +
                 DescribeSystemError(GetLastError());
        return false;
    }
    uint32_t* pixels = static_cast<uint32_t*>(bits);
    const size_t count = size_t(width) * size_t(height);
    std::fill(pixels, pixels + count, kUnpainted);
    {
        CSelection selected(memory.Get(), bitmap.Get());
        if (!selected.IsValid()) {
            *error = "the bitmap cannot be drawn on";
            return false;
        }
        // PrintWindow asks the window to draw itself, covered or not; where it
        // cannot reach another process's window (Wine) it draws nothing, and
        // the screen's copy of the window is the next best thing.
        auto printed = [&] {
            return PrintWindow(window, memory.Get(), 0) && (GdiFlush(), Painted(pixels, count));
        };
        auto copied = [&] {
            CWindowDeviceContext screen(window);
            return screen &&
                   BitBlt(memory.Get(), 0, 0, width, height, screen.Get(), 0, 0, SRCCOPY) &&
                   (GdiFlush(), Painted(pixels, count));
        };
        const bool drawn =
            source == ShotSource::kScreenFirst ? copied() || printed() : printed() || copied();
        if (!drawn) {
            *error = "the window could not be drawn into a bitmap";
            return false;
        }
    }
    return SavePng(pixels, width, height, path, error);
}
