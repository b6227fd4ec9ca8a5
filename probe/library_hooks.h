// What a plug-in format does with its library around the probes: a VST 3
// module's InitDll and ExitDll, a CLAP file's init and deinit. VST 2 has
// neither.
#pragma once

#include <windows.h>

#include "foundation/counted_string.h"

struct LibraryHooks {
    // Once after loading; false with the reason when the library refuses
    // to start (it is then freed without leave).
    bool (*enter)(HMODULE module, const wchar_t* path, CCountedStringW* error);
    // Once before freeing a library that was entered.
    void (*leave)(HMODULE module);
};
