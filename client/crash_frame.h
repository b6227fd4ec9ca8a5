// Which code of the plug-in led to a crash, when the crash itself happened in
// Windows' code (the C runtime, kernelbase, a null function pointer): the
// faulting thread's first frame in a module outside the Windows folder,
// found from the exception address or by a scan of the stack words the dump
// holds for return addresses. Reads the dumps of both builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/dump_reader.h"

struct CrashFrame {
    std::wstring modulePath;
    uint64_t moduleBase = 0;
    uint64_t address = 0;      // the exception address, or a return address
    bool atException = false;  // the exception address itself lies in the module
};

// The Windows folder, as GetWindowsDirectoryW and GetSystemWindowsDirectoryW
// give it (one or two entries, without trailing separator).
std::vector<std::wstring> WindowsFolders();

// Whether a module's file lies inside one of these folders, case-insensitive;
// a "\\?\" prefix on the path is ignored.
bool IsInsideFolders(const std::wstring& path, const std::vector<std::wstring>& folders);

// Whether code there can be the plug-in's: not Windows' and not the process's
// own program (the server, whose abort and invalid-parameter hooks lie
// between the runtime and the plug-in on a stack).
bool IsPluginModulePath(const std::wstring& path, const std::vector<std::wstring>& windowsFolders);

// Whether the bytes just before a return address end with a call: E8 rel32,
// or FF /2 in any of its addressing forms (register, memory with or without
// SIB byte, 8- or 32-bit displacement, RIP-relative). before holds the count
// bytes that end just before the return address (up to 7 are looked at).
bool EndsWithCall(const uint8_t* before, size_t count);

// The first little-endian word of pointerSize (4 or 8) bytes in stack, from
// its start, that accept takes; *index is its offset in bytes. The words are
// read at pointerSize steps, as the stack pointer keeps them aligned.
bool FirstAcceptedWord(const uint8_t* stack, size_t size, unsigned pointerSize,
                       const std::function<bool(uint64_t)>& accept, size_t* index);

// The first frame of the faulting thread in a plug-in module: the exception
// address when it lies in one, else the first stack word above the context's
// stack pointer that points into such a module's image just after a call
// instruction in its file on disk, read from the stack the dump holds. False
// when none is found.
bool FindCrashFrame(const DumpContents& dump, CrashFrame* frame);
