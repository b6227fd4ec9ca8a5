// Counts the calls a real-time thread must not make while a plug-in
// processes: heap allocation and release (through any C runtime, operator
// new and delete, or the heap functions), waits and locks that can block,
// file and registry access, and window messages. It hooks the import tables
// of the plug-in's own module and of the C runtimes it imports (all but
// msvcrt.dll, which the server itself allocates through), so a plug-in
// with its own runtime is seen as well as one that shares ours. Only calls
// on the watched thread, between BeginBlock and EndBlock, count, and a call
// made inside another counted one (malloc's HeapAlloc) counts once.
#pragma once

#include <windows.h>

#include <vector>

enum class RealtimeKind { kAllocation, kWait, kFile, kMessage };

struct RealtimeCall {
    RealtimeKind kind;
    const char* call;  // "malloc"
    const char* from;  // the module it was imported from, "ucrtbase.dll"
    int block;         // the first block it was made in (from 1)
    int count;         // in that block
    int blocks;        // blocks it was made in
};

class CRealtimeWatch {
  public:
    // Hooks the imports; none when another watch is active.
    explicit CRealtimeWatch(HMODULE module);
    ~CRealtimeWatch();  // every import put back
    CRealtimeWatch(const CRealtimeWatch&) = delete;
    CRealtimeWatch& operator=(const CRealtimeWatch&) = delete;

    int Hooked() const { return static_cast<int>(patches_.size()); }
    // Around one block's call into the plug-in, on the thread that makes it.
    void BeginBlock(int block);
    void EndBlock();
    // One entry per kind of call it made, in the order first made.
    std::vector<RealtimeCall> Calls() const;

  private:
    struct Patch {
        void** entry;
        void* original;
    };
    void HookImports(HMODULE module, bool runtimeOnly);

    std::vector<Patch> patches_;
    std::vector<HMODULE> runtimes_;  // whose imports are hooked too
    bool active_ = false;
};
