// The modules this process unloaded, for a dump's unloaded-module list: a
// thread that runs on in a library that was freed faults at an address in no
// loaded module, and only this list says whose code was there. Two sources,
// both plain data here: the loader's own trace (RtlGetUnloadEventTraceEx,
// names cut to 31 characters), copied out by the crash path, and a ring of
// the plug-in libraries this server freed, with their whole paths.
#pragma once

#include <windows.h>

// Wide characters, terminator included; a longer path keeps its end, where
// the file name is.
constexpr ULONG kUnloadedNameRoom = 1024;

struct UnloadedModule {
    ULONG64 base = 0;
    ULONG size = 0;
    ULONG checkSum = 0;
    ULONG timeDateStamp = 0;
    ULONG nameChars = 0;
    wchar_t name[kUnloadedNameRoom] = {};
};

// Fills module's name from text (cut to its last kUnloadedNameRoom - 1 characters).
void SetUnloadedName(UnloadedModule* module, const wchar_t* text, size_t chars);

// The libraries freed last, for a reader on the crash path: no heap, no lock.
// Each slot carries the number of the record it holds, cleared while it is
// written, so a reader that met a writer stopped half-way skips that slot.
class CUnloadedRing {
  public:
    static constexpr LONG kSlots = 16;

    // Keeps module in the next slot; the record's number, for Withdraw.
    LONG Record(const UnloadedModule& module);
    // Takes a record back (its library was not unloaded after all), unless a
    // newer one has taken its slot.
    void Withdraw(LONG number);
    // The records still held, newest first; how many were copied.
    ULONG Read(UnloadedModule* out, ULONG room) const;

  private:
    struct Slot {
        volatile LONG number;  // the record's number + 1; 0 while written or empty
        UnloadedModule module;
    };
    Slot slots_[kSlots] = {};
    volatile LONG recorded_ = 0;
};

// The fields of the loader's RTL_UNLOAD_EVENT_TRACE elements, as Microsoft
// documents them; newer systems append fields, so elements are stepped by the
// size the system gives.
struct UnloadTraceHead {
    ULONG_PTR base;
    SIZE_T size;
    ULONG sequence;
    ULONG timeDateStamp;
    ULONG checkSum;
    wchar_t name[32];
};

// The loader's trace as copied from it: count elements of elementSize bytes.
// The ones in use (a base and a size), newest first by their sequence
// numbers; how many were written to out.
ULONG ReadUnloadTrace(const BYTE* elements, ULONG elementSize, ULONG count, UnloadedModule* out,
                      ULONG room);

// One list of both: the loader's entries (each named by our record's whole
// path where it holds the same image: base, size, time stamp and file name),
// then our records the loader's trace lacks (all of them where the system
// keeps none); an entry met before is left out. Newest first, as each source
// is, so a reader that takes the first module at an address takes the last
// one unloaded there.
ULONG MergeUnloaded(const UnloadedModule* traced, ULONG tracedCount, const UnloadedModule* recorded,
                    ULONG recordedCount, UnloadedModule* out, ULONG room);
