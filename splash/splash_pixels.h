// Pixel work of the splash, on plain memory: readers for the source formats,
// row conversion into a bottom-up 32-bit bitmap, and premultiplied alpha.
#pragma once

#include <cstdint>

// Destination pixels are 32-bit words: blue bits 0-7, green 8-15, red 16-23,
// alpha 24-31.
uint32_t ReadPixel555(const uint8_t*& cursor);
uint32_t ReadPixel565(const uint8_t*& cursor);
uint32_t ReadPixel24(const uint8_t*& cursor);
uint32_t ReadPixel32(const uint8_t*& cursor);
void WritePixel(uint8_t*& cursor, uint32_t pixel);

// GDI+ pixel format identifiers the conversion knows.
constexpr int32_t kFormat16bppRGB555 = 0x21005;
constexpr int32_t kFormat16bppRGB565 = 0x21006;
constexpr int32_t kFormat24bppRGB = 0x21808;
constexpr int32_t kFormat32bppRGB = 0x22009;
constexpr int32_t kFormat32bppARGB = 0x26200A;

// Copies an image whose top row starts at firstScan (rows stride bytes apart,
// stride signed) into destination memory holding the rows bottom-up, W x 4
// bytes each. Formats without a reader leave their rows untouched (zero).
void ConvertRows(const uint8_t* firstScan, int32_t stride, int32_t format, int32_t width,
                 int32_t height, uint8_t* destination);

// Colour bytes become floor(c * alpha / 255); alpha stays.
void Premultiply(uint32_t* pixels, int32_t count);

struct SplashPosition {
    int32_t x;
    int32_t y;
};

// 10 pixels in from the right and bottom edges of the given area.
SplashPosition PlaceSplash(int32_t right, int32_t bottom, int32_t width, int32_t height);
