// The window a first-use check gives a plug-in's editor to live in: a plain
// popup frame of ours, shown, that the editor's own window becomes a child
// of. Shared by every format's check.
#pragma once

#include <windows.h>

// Null when no window could be made (GetLastError says why).
HWND CreateEditorFrame();

// Sizes the frame to the editor's size (a popup with no border: all of it
// is the editor's room).
void SizeEditorFrame(HWND frame, int width, int height);
