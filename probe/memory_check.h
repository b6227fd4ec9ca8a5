// Whether a pointer a plug-in handed over may be read or run, asked of the
// system instead of tried: reading a pointer to nothing would crash the
// server in its own code and blame nobody.
#pragma once

#include <windows.h>

#include <cstddef>

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kExecutable =
    PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Whether [address, address + size) is committed memory with any of these
// protections, and no guard page.
bool IsMemory(const void* address, size_t size, DWORD protections);

// Copies a NUL-terminated text a plug-in handed over into out (room bytes,
// terminator included), stopping at its end, at room - 1 bytes, or where
// its memory stops being readable. False when text is null or unreadable
// at its start; *cut tells a text that did not end within the room.
bool CopyPluginText(const char* text, char* out, size_t room, bool* cut);
