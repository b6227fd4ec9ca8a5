// What a crash dump says about its crash, read on the host side without
// loading anything of the plug-in: the exception, where it happened, and on
// which thread. Reads the dumps of both builds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/wire.h"

struct DumpException {
    uint32_t code = 0;
    uint64_t address = 0;  // where the exception was raised
    uint32_t threadId = 0;
    // For access violations: 0 read, 1 write, 8 execute; and the address touched.
    uint64_t accessKind = 0;
    uint64_t accessAddress = 0;
    bool hasAccessInfo = false;
};

struct DumpModule {
    uint64_t base = 0;
    uint32_t size = 0;
    std::wstring path;
};

struct DumpContents {
    DumpException exception;
    std::vector<DumpModule> modules;  // loaded at the moment of the crash
    // What the server wrote of the crash besides the exception: whose thread,
    // and the last call into the plug-in. Absent from dumps of other writers.
    bool hasNote = false;
    wire::CrashNote note;

    // The module the exception was raised in; null when its address lies in
    // none (code that was unloaded, or made at run time).
    const DumpModule* FaultingModule() const;
};

// False when the file is not a readable minidump with an exception stream.
bool ReadDumpException(const std::wstring& path, DumpException* exception);
bool ReadDump(const std::wstring& path, DumpContents* contents);
