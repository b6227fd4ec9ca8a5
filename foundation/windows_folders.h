// The Windows folder and what lies inside it, for the server and the host
// side alike: plain characters, no allocation.
#pragma once

#include <windows.h>

#include <cstddef>

// The Windows folder as GetWindowsDirectoryW and GetSystemWindowsDirectoryW
// give it (the second differs on a terminal server), looked up once; a length
// of 0 when a call failed or the name did not fit.
struct WindowsFolderNames {
    wchar_t windows[MAX_PATH];
    wchar_t system[MAX_PATH];
    size_t windowsLength;
    size_t systemLength;
};

const WindowsFolderNames& TheWindowsFolders();

// Whether path lies inside the folder, without regard to case: "C:\windows"
// holds "C:\windows\system32\ole32.dll" but not "C:\windowsapps\x.dll". A
// "\\?\" before the path and separators after the folder's name are ignored.
bool IsInsideFolder(const wchar_t* path, const wchar_t* folder, size_t folderLength);

// Inside either name of the Windows folder.
bool IsInsideWindowsFolder(const wchar_t* path);
