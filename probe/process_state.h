// What a plug-in can change for the whole process and that would change how
// the next plug-in in the same server behaves or is judged: the C runtimes'
// locales, the thread's locale and floating-point control words, the current
// directory and the DLL search path, the error mode, the standard handles and
// console, the timer resolution, the priority and the affinity. The server
// notes its own state before the first plug-in runs, puts it back after
// every request, and names each change as a warning on the plug-in that made
// it. The comparison and its words are plain functions over plain data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The locale of one C runtime the plug-ins share (msvcrt.dll, ucrtbase.dll,
// an msvcr*.dll), as setlocale(LC_ALL, NULL) names it.
struct RuntimeLocale {
    std::wstring runtime;       // "msvcrt.dll"
    std::wstring locale;        // "C", "German_Germany.1252"
    std::wstring decimalPoint;  // what its numbers are written with
};

// The x87 control word and the SSE control and status register, as read.
struct FloatingPointState {
    uint32_t x87 = 0;
    uint32_t mxcsr = 0;
};

struct ProcessState {
    std::vector<RuntimeLocale> locales;  // each C runtime loaded
    uint32_t threadLocale = 0;           // LCID of the scan thread
    std::wstring threadLocaleName;       // "de-DE"
    FloatingPointState floatingPoint;
    std::wstring currentDirectory;
    std::wstring dllDirectory;  // SetDllDirectory's
    std::wstring path;          // the PATH variable
    // The folders a DLL named without a folder is looked for in: the
    // default search (after SetDefaultDllDirectories) and the user folders
    // (AddDllDirectory); empty where the system cannot say.
    std::wstring defaultDllSearch;
    std::wstring userDllFolders;
    uint32_t errorMode = 0;
    bool crashFilterReplaced = false;  // seen after a call into the plug-in
    uintptr_t standardHandles[3] = {};
    bool console = false;
    uint32_t timerResolution = 0;  // 100 ns units, 0 where unknown
    uint32_t priorityClass = 0;
    uint64_t affinity = 0;
};

// One thing a plug-in changed, in words, and whether the server could put
// it back (what it cannot, a new server sheds).
enum class StateKind {
    kLocale,
    kThreadLocale,
    kFloatingPoint,
    kCurrentDirectory,
    kDllDirectory,
    kPath,
    kDllSearch,
    kErrorMode,
    kExceptionFilter,
    kConsole,
    kStandardHandles,
    kTimerResolution,
    kPriority,
    kAffinity,
};

struct StateChange {
    StateKind kind;
    std::wstring words;
    bool putBack = true;
};

// What now differs from the server's own state, in words, in a fixed order;
// all of it can be put back. The DLL search is left to CompareDllSearch.
std::vector<StateChange> CompareProcessState(const ProcessState& own, const ProcessState& now);

// The DLL search as the loader would do it, read once all else is put back
// (the current directory, SetDllDirectory's folder and PATH are part of
// it): a difference then is folders AddDllDirectory or
// SetDefaultDllDirectories added, which cannot be taken back.
bool CompareDllSearch(const ProcessState& own, const ProcessState& now, StateChange* change);

// The locale a runtime not loaded when the server noted its state had then:
// every C runtime starts in "C".
const RuntimeLocale* FindLocale(const ProcessState& state, const std::wstring& runtime);

// The floating-point control bits that change how arithmetic behaves: the
// exception masks, rounding, precision, flush-to-zero and denormals-are-zero,
// without the sticky status flags ordinary arithmetic sets.
constexpr uint32_t kX87ControlBits = 0x0F3F;
constexpr uint32_t kMxcsrControlBits = 0xFFC0;

// Whether a call left the floating-point controls other than the server's.
inline bool FloatingPointChanged(const FloatingPointState& own, const FloatingPointState& now) {
    return ((own.x87 ^ now.x87) & kX87ControlBits) != 0 ||
           ((own.mxcsr ^ now.mxcsr) & kMxcsrControlBits) != 0;
}

// The floating-point change in words: "flush-to-zero and denormals-are-zero
// on, divide-by-zero exceptions unmasked".
std::wstring FloatingPointWords(const FloatingPointState& own, const FloatingPointState& now);
