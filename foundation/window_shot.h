// A picture of one window as a PNG file: what a person would have seen of a
// dialog that stopped a scan, the window's frame included, or of a plug-in's
// editor in a window of the server's own.
#pragma once

#include <windows.h>

#include <string>

// Where the pixels come from first: the window drawing itself (covered or
// not), or the screen's copy of it, which holds what child windows of other
// code painted (an editor draws in WM_PAINT, seldom in WM_PRINT).
enum class ShotSource { kWindowFirst, kScreenFirst };

// Draws the window into a bitmap of its size and saves it at path as PNG.
// The window may belong to another process. False with the reason in
// *error; no file is left behind then.
bool SaveWindowShot(HWND window, const std::wstring& path, std::string* error,
                    ShotSource source = ShotSource::kWindowFirst);
