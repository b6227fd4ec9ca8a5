// The splash: a small layered window, the process's only visible sign.
#pragma once

#include <windows.h>

// Shows the splash near the host's window (or the foreground window).
void CreateSplashWindow(HINSTANCE instance, HWND hostWindow);
void DestroySplashWindow();
// Null until the window exists, or when it could not be created.
HWND SplashWindowHandle();
