// The splash picture: the PNG resource decoded by GDI+ into a premultiplied,
// bottom-up 32-bit DIB section for a layered window.
#pragma once

#include <windows.h>

#include <objidl.h>
// objidl.h first: GDI+ needs the COM types that WIN32_LEAN_AND_MEAN leaves out.
#include <gdiplus.h>

constexpr int kSplashResourceId = 101;

// Null when the resource is missing, empty or not a readable image. GDI+
// must be running.
HBITMAP LoadSplashBitmap(HINSTANCE instance);

// The bitmap's pixels in a DIB section, not yet premultiplied; null on failure.
HBITMAP CreateDibFromBitmap(Gdiplus::Bitmap& bitmap);
