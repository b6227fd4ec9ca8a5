/*
 * Unit tests for the pixel helpers behind the splash picture. Each reader takes a byte cursor by
 * reference, decodes one source pixel into a 32-bit word laid out as blue, green, red and alpha
 * from the low byte up, and advances the cursor past what it read; WritePixel stores a word the
 * same way. Premultiply scales colour by alpha in place. ConvertRows drives a reader chosen by
 * format over a whole image into a bottom-up destination, whichever way the source stride points.
 * PlaceSplash returns the splash window's corner from a work-area corner and the picture size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "splash/splash_pixels.h"

namespace {

// Plain ints, so gtest prints channel values as numbers rather than characters.
struct Bgra {
    int b, g, r, a;
    bool operator==(const Bgra& o) const { return b == o.b && g == o.g && r == o.r && a == o.a; }
};

// Lets failing comparisons show the four channels.
std::ostream& operator<<(std::ostream& out, const Bgra& p) {
    return out << "(" << p.b << ", " << p.g << ", " << p.r << ", " << p.a << ")";
}

// Splits a pixel word into channels: blue from the low byte, alpha from the high byte.
Bgra Split(uint32_t p) {
    return {int(p & 0xFF), int((p >> 8) & 0xFF), int((p >> 16) & 0xFF), int(p >> 24)};
}

// Channels move into their top bits with zero low bits: 31 << 3 = 248 for five-bit fields and 63
// << 2 = 252 for green in 565; the 555 top bit is ignored, so 0xFFFF equals 0x7FFF.
TEST(SplashPixels, SixteenBitReadersWidenByShiftAlone) {
    struct Case {
        uint32_t (*reader)(const uint8_t*&);
        uint16_t word;
        Bgra expected;
    } cases[] = {
        {ReadPixel555, 0x7FFF, {248, 248, 248, 255}}, {ReadPixel555, 0xFFFF, {248, 248, 248, 255}},
        {ReadPixel555, 0x7C00, {0, 0, 248, 255}},     {ReadPixel555, 0x001F, {248, 0, 0, 255}},
        {ReadPixel555, 0x03E0, {0, 248, 0, 255}},     {ReadPixel565, 0xFFFF, {248, 252, 248, 255}},
        {ReadPixel565, 0xF800, {0, 0, 248, 255}},     {ReadPixel565, 0x07E0, {0, 252, 0, 255}},
        {ReadPixel565, 0x001F, {248, 0, 0, 255}},     {ReadPixel565, 0x0000, {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        uint8_t bytes[2] = {uint8_t(c.word & 0xFF), uint8_t(c.word >> 8)};  // little-endian
        const uint8_t* cursor = bytes;
        EXPECT_EQ(Split(c.reader(cursor)), c.expected) << std::hex << c.word;
        // Each 16-bit reader advances exactly two bytes.
        EXPECT_EQ(cursor, bytes + 2);
    }
}

TEST(SplashPixels, ByteReadersAndTheWriterMoveTheirCursors) {
    const uint8_t rgb[] = {10, 20, 30};
    const uint8_t* cursor = rgb;
    EXPECT_EQ(Split(ReadPixel24(cursor)), (Bgra{10, 20, 30, 255}));
    EXPECT_EQ(cursor, rgb + 3);

    const uint8_t rgbx[] = {40, 50, 60, 0};
    cursor = rgbx;
    uint32_t opaque = ReadPixel32(cursor);
    EXPECT_EQ(Split(opaque), (Bgra{40, 50, 60, 255}));  // fourth byte ignored
    EXPECT_EQ(cursor, rgbx + 4);
    // At alpha 255, premultiplying leaves colour unchanged.
    Premultiply(&opaque, 1);
    EXPECT_EQ(Split(opaque), (Bgra{40, 50, 60, 255}));

    uint8_t out[8] = {};
    uint8_t* writer = out;
    WritePixel(writer, 0x44332211u);
    EXPECT_EQ(writer, out + 4);
    // The word is stored little-endian in exactly four bytes; the fifth stays 0.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0}));
}

// Expected values match colour × alpha / 255 rounded down, e.g. 200 × 128 = 25600, /255 = 100.39 →
// 100, and 1 × 254 → 0.
TEST(SplashPixels, PremultiplicationTruncates) {
    struct Case {
        int colour, alpha, expected;
    } cases[] = {
        {1, 254, 0},     {254, 1, 0},     {128, 128, 64}, {200, 128, 100},
        {255, 128, 128}, {255, 255, 255}, {77, 0, 0},     {0, 255, 0},
    };
    for (const Case& c : cases) {
        uint32_t pixel = (uint32_t(c.alpha) << 24) | (uint32_t(c.colour) << 16) |
                         (uint32_t(c.colour) << 8) | uint32_t(c.colour);
        Premultiply(&pixel, 1);
        EXPECT_EQ(Split(pixel), (Bgra{c.expected, c.expected, c.expected, c.alpha}))
            << c.colour << " at alpha " << c.alpha;
    }
}

// A 2 x 3 image whose pixel (x, y) is distinguishable in every format.
TEST(SplashPixels, RowsLandBottomUpWhateverTheStrideSign) {
    const int w = 2, h = 3;
    // Blue encodes the position as 10y + x and alpha as 128 + y, so every pixel's origin can be
    // read back.
    uint8_t argb[h][w * 4];
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = argb[y] + x * 4;
            p[0] = uint8_t(10 * y + x);  // blue
            p[1] = 100;
            p[2] = 200;
            p[3] = uint8_t(128 + y);
        }
    }
    uint32_t top[w * h];
    ConvertRows(argb[0], w * 4, kFormat32bppARGB, w, h, reinterpret_cast<uint8_t*>(top));
    // The image's top-left pixel starts the last row in memory.
    EXPECT_EQ(Split(top[(h - 1) * w]), (Bgra{0, 100, 200, 128}));
    // The destination's first row is image row 2: blue 20 and 21, alpha 130.
    EXPECT_EQ(Split(top[0]), (Bgra{20, 100, 200, 130}));
    EXPECT_EQ(Split(top[1]), (Bgra{21, 100, 200, 130}));

    // The same picture stored bottom-up: first scan line at the end, negative stride.
    uint8_t flipped[h][w * 4];
    for (int y = 0; y < h; ++y) {
        memcpy(flipped[h - 1 - y], argb[y], w * 4);
    }
    uint32_t fromNegative[w * h];
    // flipped[h − 1] holds image row 0, and a stride of −8 steps back through memory to rows 1 and
    // 2.
    ConvertRows(flipped[h - 1], -w * 4, kFormat32bppARGB, w, h,
                reinterpret_cast<uint8_t*>(fromNegative));
    EXPECT_EQ(0, memcmp(top, fromNegative, sizeof(top)));

    // A format without a reader leaves the destination untouched.
    uint32_t untouched[w * h] = {};
    ConvertRows(argb[0], w * 4, 0xE200B /* 32bpp premultiplied ARGB */, w, h,
                reinterpret_cast<uint8_t*>(untouched));
    for (uint32_t p : untouched) {
        EXPECT_EQ(p, 0u);
    }
}

TEST(SplashPixels, PlacementLeavesTenPixels) {
    // 1280 − 120 − 10 = 1150 and 1024 − 120 − 10 = 894: a ten-pixel gap from the right and bottom
    // edges.
    SplashPosition p = PlaceSplash(1280, 1024, 120, 120);
    EXPECT_EQ(p.x, 1150);
    EXPECT_EQ(p.y, 894);
    // The corner need not be at the screen origin: 3200 − 130 = 3070, 1040 − 130 = 910.
    SplashPosition secondary = PlaceSplash(3200, 1040, 120, 120);  // right monitor, taskbar below
    EXPECT_EQ(secondary.x, 3070);
    EXPECT_EQ(secondary.y, 910);
}

}  // namespace
