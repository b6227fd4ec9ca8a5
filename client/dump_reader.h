// What a crash dump says about its crash, read on the host side without
// loading anything of the plug-in: the exception, where it happened, and on
// which thread. Reads the dumps of both builds.
#pragma once

#include <cstddef>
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

// How far above the faulting thread's stack pointer a dump's stack is read.
constexpr size_t kCrashStackScanBytes = 256 * 1024;

// The faulting thread's stack from its stack pointer up, as far as the dump
// holds it, joined across adjacent memory ranges.
struct DumpStack {
    unsigned pointerSize = 0;  // 4 or 8; 0 when the dump holds none of it
    std::vector<uint8_t> bytes;
};

struct DumpContents {
    DumpException exception;
    std::vector<DumpModule> modules;   // loaded at the moment of the crash
    std::vector<DumpModule> unloaded;  // freed before it, newest first
    // What the server wrote of the crash besides the exception: whose thread,
    // and the last call into the plug-in. Absent from dumps of other writers.
    bool hasNote = false;
    wire::CrashNote note;
    DumpStack stack;

    // The module the exception was raised in; null when its address lies in
    // none (code that was unloaded, or made at run time).
    const DumpModule* FaultingModule() const;
    // The freed module whose code lay at address, the newest where several
    // did; null when none.
    const DumpModule* UnloadedModuleAt(uint64_t address) const;
};

// The whole file read at once. False when it is not a readable minidump with
// an exception stream.
bool ReadDump(const std::wstring& path, DumpContents* contents);
