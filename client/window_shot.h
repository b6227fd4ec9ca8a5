// A picture of one window as a PNG file: what a person would have seen of a
// dialog that stopped a scan, the window's frame included.
#pragma once

#include <windows.h>

#include <string>

// Draws the window into a bitmap of its size and saves it at path as PNG.
// The window may belong to another process. False with the reason in
// *error; no file is left behind then.
bool SaveWindowShot(HWND window, const std::wstring& path, std::string* error);
