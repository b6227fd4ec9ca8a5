/*
 * Loads the splash PNG from the module's resources and turns it into a premultiplied 32-bit DIB
 * section. The resource bytes go through a COM stream into GDI+, then through ConvertRows into a
 * new DIB, and last through Premultiply, with null returned at any failing step.
 */
#include "splash/splash_image.h"

#include <cstring>
#include <memory>

#include "foundation/unique_resource.h"
#include "splash/splash_pixels.h"

namespace {

// Owns a COM stream; releasing it frees the global memory block it reads.
struct SStreamRelease {
    void operator()(IStream* stream) const { stream->Release(); }
};
using StreamPtr = std::unique_ptr<IStream, SStreamRelease>;

StreamPtr StreamOnResource(HINSTANCE instance) {
    HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(kSplashResourceId), L"PNG");
    HGLOBAL loaded = resource ? LoadResource(instance, resource) : nullptr;
    DWORD size = resource ? SizeofResource(instance, resource) : 0;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes || size == 0) {
        return nullptr;
    }
    // CreateStreamOnHGlobal needs a movable block from GlobalAlloc rather than the resource's own
    // bytes, hence the copy; the block frees itself until the stream takes it.
    CUniqueGlobalMemory block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size));
    void* target = block ? GlobalLock(block.Get()) : nullptr;
    if (!target) {
        return nullptr;
    }
    memcpy(target, bytes, size);
    GlobalUnlock(block.Get());
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(block.Get(), TRUE, &stream))) {
        return nullptr;
    }
    block.Release();  // the stream frees it now
    return StreamPtr(stream);
}

}  // namespace

HBITMAP CreateDibFromBitmap(Gdiplus::Bitmap& bitmap) {
    Gdiplus::PixelFormat format = bitmap.GetPixelFormat();
    const int width = static_cast<int>(bitmap.GetWidth());
    const int height = static_cast<int>(bitmap.GetHeight());

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // positive: rows bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    CUniqueGdiObject dib(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (!dib) {
        return nullptr;
    }
    // Zeroed first, so a format ConvertRows does not read leaves every pixel at alpha 0, fully
    // clear.
    memset(pixels, 0, size_t(width) * height * 4);

    Gdiplus::Rect whole(0, 0, width, height);
    Gdiplus::BitmapData data;
    // Locked in the bitmap's own format, so GDI+ converts nothing and ConvertRows picks its reader
    // by that same format.
    if (bitmap.LockBits(&whole, Gdiplus::ImageLockModeRead, format, &data) != Gdiplus::Ok) {
        return nullptr;
    }
    ConvertRows(static_cast<const uint8_t*>(data.Scan0), data.Stride, static_cast<int32_t>(format),
                width, height, static_cast<uint8_t*>(pixels));
    bitmap.UnlockBits(&data);
    return static_cast<HBITMAP>(dib.Release());
}

HBITMAP LoadSplashBitmap(HINSTANCE instance) {
    StreamPtr stream = StreamOnResource(instance);
    if (!stream) {
        return nullptr;
    }
    HBITMAP result = nullptr;
    {
        // The image reads from the stream, so it lives in an inner scope that ends before the
        // stream is released.
        Gdiplus::Bitmap image(stream.get());
        if (image.GetLastStatus() == Gdiplus::Ok) {
            result = CreateDibFromBitmap(image);
        }
    }
    DIBSECTION section;
    if (result && GetObjectW(result, sizeof(section), &section) == sizeof(section)) {
        // The count is in 32-bit pixels: a 200 x 120 picture has 800-byte rows, so 800 * 120 / 4 =
        // 24000.
        Premultiply(static_cast<uint32_t*>(section.dsBm.bmBits),
                    section.dsBm.bmWidthBytes * section.dsBm.bmHeight / 4);
    }
    return result;
}
