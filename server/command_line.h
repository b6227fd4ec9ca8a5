// Decoding of the host's command line: input handle, output handle, host
// window (hexadecimal) and dump folder.
#pragma once

#include <cstdint>

struct ServerArguments {
    uintptr_t input = 0;                  // 0: message-loop mode
    uintptr_t output = 0;                 // 0: the process's standard output
    uintptr_t hostWindow = 0;             // 0: none
    const wchar_t* dumpFolder = nullptr;  // points into the argument vector
};

// Hexadecimal digits from the start up to the first other character; no sign,
// no blanks, no 0x prefix. Digits beyond the pointer width push out the oldest.
uintptr_t ParseHexHandle(const wchar_t* text);

// argv[0] is the program; absent arguments keep their defaults.
ServerArguments DecodeArguments(int argc, wchar_t** argv);
