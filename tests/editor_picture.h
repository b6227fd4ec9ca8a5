// An editor's picture as the first-use check saved it, read with GDI+: its
// size and what it shows.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <gdiplus.h>

#include <string>

#include "foundation/host_text.h"

struct Picture {
    int width = 0;
    int height = 0;
    COLORREF corner = 0;    // two pixels in from the top left
    bool hasWhite = false;  // what the editor draws in white
};

inline Picture ReadPicture(const std::string& path) {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    Picture picture;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
        return picture;
    }
    {
        Gdiplus::Bitmap bitmap(Utf8ToWide(path).c_str());
        Gdiplus::Color colour;
        if (bitmap.GetLastStatus() == Gdiplus::Ok) {
            picture.width = static_cast<int>(bitmap.GetWidth());
            picture.height = static_cast<int>(bitmap.GetHeight());
            bitmap.GetPixel(2, 2, &colour);
            picture.corner = RGB(colour.GetR(), colour.GetG(), colour.GetB());
            for (int y = 0; y < picture.height && !picture.hasWhite; ++y) {
                for (int x = 0; x < picture.width && !picture.hasWhite; ++x) {
                    bitmap.GetPixel(x, y, &colour);
                    picture.hasWhite = colour.GetValue() == 0xFFFFFFFF;
                }
            }
        }
    }
    Gdiplus::GdiplusShutdown(token);
    return picture;
}
