/*
 * Converts locked image rows of a few known formats into 32-bit blue-green-red-alpha words stored
 * bottom-up, premultiplies them by alpha, and places the splash near a corner. ConvertRows picks
 * one reader per format; each reader advances the source cursor by its own pixel size, and
 * WritePixel advances the destination by 4.
 */
#include "splash/splash_pixels.h"

#include <cstring>

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

uint32_t Pack(uint32_t blue, uint32_t green, uint32_t red) {
    return kOpaque | (red << 16) | (green << 8) | blue;
}

uint32_t Read16(const uint8_t*& cursor) {
    // Little-endian: the bytes 0x34 then 0x12 give 0x1234.
    uint32_t v = cursor[0] | (cursor[1] << 8);
    cursor += 2;
    return v;
}

}  // namespace

// 5- and 6-bit fields are widened by a shift alone: 31 becomes 248, 63 becomes 252.
uint32_t ReadPixel555(const uint8_t*& cursor) {
    uint32_t v = Read16(cursor);
    return Pack((v & 0x1F) << 3, ((v >> 5) & 0x1F) << 3, ((v >> 10) & 0x1F) << 3);
}

uint32_t ReadPixel565(const uint8_t*& cursor) {
    uint32_t v = Read16(cursor);
    return Pack((v & 0x1F) << 3, ((v >> 5) & 0x3F) << 2, (v >> 11) << 3);
}

uint32_t ReadPixel24(const uint8_t*& cursor) {
    // Formats without alpha come out opaque; the fourth byte of a 32bppRGB pixel is skipped, not
    // read.
    uint32_t pixel = Pack(cursor[0], cursor[1], cursor[2]);
    cursor += 3;
    return pixel;
}

uint32_t ReadPixel32(const uint8_t*& cursor) {
    uint32_t pixel = Pack(cursor[0], cursor[1], cursor[2]);
    cursor += 4;
    return pixel;
}

void WritePixel(uint8_t*& cursor, uint32_t pixel) {
    memcpy(cursor, &pixel, 4);
    cursor += 4;
}

void ConvertRows(const uint8_t* firstScan, int32_t stride, int32_t format, int32_t width,
                 int32_t height, uint8_t* destination) {
    uint32_t (*reader)(const uint8_t*&) = nullptr;
    switch (format) {
        case kFormat16bppRGB555:
            reader = ReadPixel555;
            break;
        case kFormat16bppRGB565:
            reader = ReadPixel565;
            break;
        case kFormat24bppRGB:
            reader = ReadPixel24;
            break;
        case kFormat32bppRGB:
            reader = ReadPixel32;
            break;
        case kFormat32bppARGB:
            // A null reader marks this format, whose rows are copied whole below.
            break;
        default:
            return;
    }
    const intptr_t rowBytes = intptr_t(width) * 4;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* source = firstScan + intptr_t(y) * stride;
        // Source row y lands at row height-1-y: with height 120, top row 0 goes to row 119, which
        // a positive-height DIB shows at the top.
        uint8_t* target = destination + intptr_t(height - 1 - y) * rowBytes;
        if (!reader) {
            memcpy(target, source, rowBytes);  // already blue, green, red, alpha
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            WritePixel(target, reader(source));
        }
    }
}

void Premultiply(uint32_t* pixels, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        uint32_t p = pixels[i];
        uint32_t a = p >> 24;
        // Integer division floors: red 255 at alpha 128 becomes 128, and green 100 becomes 50.
        uint32_t b = (p & 0xFF) * a / 255;
        uint32_t g = ((p >> 8) & 0xFF) * a / 255;
        uint32_t r = ((p >> 16) & 0xFF) * a / 255;
        pixels[i] = (a << 24) | (r << 16) | (g << 8) | b;
    }
}

SplashPosition PlaceSplash(int32_t right, int32_t bottom, int32_t width, int32_t height) {
    constexpr int32_t kMargin = 10;
    // With a corner at 1920, 1040 and a 200 x 120 picture, the top-left lands at 1710, 910.
    return {right - width - kMargin, bottom - height - kMargin};
}
