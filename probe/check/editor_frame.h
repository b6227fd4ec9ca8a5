// The window a host gives a plug-in's editor in the first-use check, and the
// picture taken of the editor in it.
#pragma once

#include <windows.h>

#include "foundation/counted_string.h"

class CCheckStep;

// A plain popup of ours at the screen's top left, shown and on top, so the
// screen's copy of it is the editor as a person would see it.
HWND CreateEditorFrame();

// Sizes the frame to the editor's width and height (ignored when absurd).
void FitEditorFrame(HWND frame, int width, int height);

// Lets the editor paint, then saves a picture of the frame beside the
// server's dumps and gives the step its path; else "; no picture: why",
// for the step's note.
CCountedStringW PictureEditor(HWND frame, CCheckStep* step);
