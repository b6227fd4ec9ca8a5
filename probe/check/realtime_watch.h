// Counts the calls a real-time thread must not make while a plug-in
// processes: heap allocation and release (through any C runtime, operator
// new and delete, or the heap functions), waits and locks that can block,
// file and registry access, and window messages, through the import hooks
// (`probe/import_hooks.h`). Only calls on the watched thread, between
// BeginBlock and EndBlock, count, and a call made inside another counted one
// (malloc's HeapAlloc) counts once.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "probe/import_hooks.h"

enum class RealtimeKind { kAllocation, kWait, kFile, kMessage };

struct RealtimeCall {
    RealtimeKind kind;
    const char* call;  // "malloc"
    const char* from;  // the module it was imported from, "ucrtbase.dll"
    int block;         // the first block it was made in (from 1)
    int count;         // in that block
    int blocks;        // blocks it was made in
};

class CRealtimeWatch : private CImportObserver {
  public:
    // Hooks the imports; none when another watch is active.
    explicit CRealtimeWatch(HMODULE module);
    ~CRealtimeWatch();  // every import put back
    CRealtimeWatch(const CRealtimeWatch&) = delete;
    CRealtimeWatch& operator=(const CRealtimeWatch&) = delete;

    int Hooked() const { return hooks_ ? hooks_->Count() : 0; }
    // Around one block's call into the plug-in, on the thread that makes it.
    void BeginBlock(int block);
    void EndBlock();
    // One entry per kind of call it made, in the order first made.
    std::vector<RealtimeCall> Calls() const;

  private:
    struct Count {
        int firstBlock = 0;
        int firstCount = 0;
        int blocks = 0;
        int lastBlock = 0;
        int order = 0;  // when first made, for the report's order
    };
    bool Before(int hook) override;
    void After(int hook, const HookedImport& import, bool before, const uintptr_t* args,
               uintptr_t result, DWORD lastError) override;

    // Only the watched thread's calls touch what follows, so none of it
    // needs a lock.
    DWORD thread_ = 0;
    bool watching_ = false;
    int block_ = 0;
    int depth_ = 0;
    int made_ = 0;
    std::vector<Count> counts_;  // by hook
    std::unique_ptr<CImportHooks> hooks_;
};
