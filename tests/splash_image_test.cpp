// The GDI+ side of the splash picture, under Wine: real bitmaps in every
// source format, and the resources of the real program.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "splash/splash_image.h"
#include "foundation/unique_resource.h"
#include "test_support.h"

namespace {

// Each test runs between GdiplusStartup and GdiplusShutdown, which GDI+ objects such as the Bitmap
// sources need; token_ links the two calls.
class SplashImage : public testing::Test {
  protected:
    void SetUp() override {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token_); }

    ULONG_PTR token_ = 0;
};

struct Dib {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // memory order: bottom row first
};

// A null handle, or one that is not a DIB section, leaves width and height at 0, so the size
// checks in the callers fail.
Dib Read(HBITMAP bitmap) {
    Dib dib;
    DIBSECTION section;
    if (!bitmap || GetObjectW(bitmap, sizeof(section), &section) != sizeof(section)) {
        return dib;
    }
    dib.width = section.dsBm.bmWidth;
    dib.height = section.dsBm.bmHeight;
    EXPECT_EQ(section.dsBm.bmBitsPixel, 32);
    EXPECT_EQ(section.dsBmih.biHeight, dib.height);  // positive: bottom-up
    const uint32_t* bits = static_cast<const uint32_t*>(section.dsBm.bmBits);
    // At 32 bits per pixel the rows need no padding, so width × height words cover the whole
    // image.
    dib.pixels.assign(bits, bits + dib.width * dib.height);
    return dib;
}

// 32bppRGB gains an opaque alpha, the 16-bit formats widen white to F8FCF8 or F8F8F8, and an
// expected 0 marks formats that still give a full-size DIB, but one that is all zero.
TEST_F(SplashImage, EverySourceFormatConverts) {
    struct Case {
        Gdiplus::PixelFormat format;
        Gdiplus::ARGB colour;  // set as the top-left pixel
        uint32_t expected;     // in the DIB, where the top-left pixel lands
    } cases[] = {
        {PixelFormat32bppARGB, 0x80C86432, 0x80C86432},
        {PixelFormat32bppRGB, 0x00C86432, 0xFFC86432},
        {PixelFormat24bppRGB, 0xFFC86432, 0xFFC86432},
        {PixelFormat16bppRGB565, 0xFFFFFFFF, 0xFFF8FCF8},
        {PixelFormat16bppRGB555, 0xFFFFFFFF, 0xFFF8F8F8},
        {PixelFormat32bppPARGB, 0xFFC86432, 0},
        {PixelFormat8bppIndexed, 0, 0},
    };
    for (const Case& c : cases) {
        const int w = 5, h = 3;
        Gdiplus::Bitmap source(w, h, c.format);
        ASSERT_EQ(source.GetLastStatus(), Gdiplus::Ok) << std::hex << c.format;
        // Indexed sources get no SetPixel; their case expects zeros regardless.
        if (!(c.format & PixelFormatIndexed)) {
            source.SetPixel(0, 0, Gdiplus::Color(c.colour));
        }
        Dib dib = Read(CreateDibFromBitmap(source));
        ASSERT_EQ(dib.width, w) << std::hex << c.format;
        ASSERT_EQ(dib.height, h);
        // Bottom-up memory puts the image's top-left pixel at the start of the last row: (3 − 1) ×
        // 5 = 10.
        EXPECT_EQ(dib.pixels[(h - 1) * w], c.expected) << std::hex << c.format;
        if (c.expected == 0) {
            for (uint32_t p : dib.pixels) {
                ASSERT_EQ(p, 0u) << std::hex << c.format;  // full size, fully transparent
            }
        }
    }
}

TEST_F(SplashImage, NegativeStrideComesOutUpright) {
    const int w = 2, h = 2;
    // Bottom-up memory: row 1 of the image first, then row 0.
    uint32_t memory[h * w] = {0xFF000003, 0xFF000004, 0xFF000001, 0xFF000002};
    // Scan0 is memory + 2 with a stride of −8, so image row 0 is {1, 2} and row 1 sits before it
    // as {3, 4}; the bottom-up DIB stores row 1 first, giving back the same memory order.
    Gdiplus::Bitmap source(w, h, -w * 4, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(memory + w));
    Dib dib = Read(CreateDibFromBitmap(source));
    ASSERT_EQ(dib.pixels.size(), 4u);
    EXPECT_EQ(dib.pixels, (std::vector<uint32_t>{0xFF000003, 0xFF000004, 0xFF000001, 0xFF000002}));
}

TEST_F(SplashImage, ProgramResourceDecodesPremultiplied) {
    CUniqueModule program(
        LoadLibraryExW(ServerProgram().c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(program);
    CUniqueGdiObject bitmap(LoadSplashBitmap(program.Get()));
    Dib dib = Read(static_cast<HBITMAP>(bitmap.Get()));
    EXPECT_EQ(dib.width, 120);
    EXPECT_EQ(dib.height, 120);
    int transparent = 0, opaque = 0, partial = 0;
    for (uint32_t p : dib.pixels) {
        uint32_t a = p >> 24;
        // Premultiplied colour never exceeds its alpha in any channel.
        ASSERT_LE(p & 0xFF, a);
        ASSERT_LE((p >> 8) & 0xFF, a);
        ASSERT_LE((p >> 16) & 0xFF, a);
        transparent += a == 0;
        opaque += a == 255;
        partial += a > 0 && a < 255;
        if (a == 0) {
            ASSERT_EQ(p, 0u);
        }
    }
    EXPECT_GT(transparent, 0);
    EXPECT_GT(opaque, 1000);
    EXPECT_GT(partial, 100);               // soft edges and shadow
    // Index 119 × 120 = 14280 starts the last memory row, which is the picture's top row.
    EXPECT_EQ(dib.pixels[119 * 120], 0u);  // the top-left corner is clear
}

TEST_F(SplashImage, MissingOrCorruptResourceGivesNull) {
    // The test executable itself is expected to carry no splash resource.
    EXPECT_EQ(LoadSplashBitmap(GetModuleHandleW(nullptr)), nullptr);
    CUniqueModule corrupt(
        LoadLibraryExW(BuiltFile(L"corrupt_splash.dll").c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(corrupt);
    EXPECT_EQ(LoadSplashBitmap(corrupt.Get()), nullptr);
}

}  // namespace
