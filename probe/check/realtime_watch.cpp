/*
 * Hooks the listed imports of one module and tallies, per import, the calls made on the
 * constructing thread while a block is open. Before runs when each hooked call starts and After
 * when it returns. A nesting depth kept between the two lets only the outermost hooked call count.
 * Calls rebuilds the report from the tallies, one entry per import made, in first-made order. A
 * process-wide flag allows one active watch; a second one hooks nothing and reports nothing.
 */
#include "probe/check/realtime_watch.h"

#include <iterator>

namespace {

// Set only by a watch that hooked, and cleared only by that watch's destructor.
bool g_active = false;  // one watch at a time

// What is watched, by the name it is imported under.
const HookedImport kWatched[] = {
    // The C runtimes' heap, and operator new and delete as MSVC exports them.
    {"malloc", 1, false, int(RealtimeKind::kAllocation)},
    {"calloc", 2, false, int(RealtimeKind::kAllocation)},
    {"realloc", 2, false, int(RealtimeKind::kAllocation)},
    {"free", 1, false, int(RealtimeKind::kAllocation)},
    {"_aligned_malloc", 2, false, int(RealtimeKind::kAllocation)},
    {"_aligned_realloc", 3, false, int(RealtimeKind::kAllocation)},
    {"_aligned_free", 1, false, int(RealtimeKind::kAllocation)},
    {"??2@YAPEAX_K@Z", 1, false, int(RealtimeKind::kAllocation)},
    {"??_U@YAPEAX_K@Z", 1, false, int(RealtimeKind::kAllocation)},
    {"??3@YAXPEAX@Z", 1, false, int(RealtimeKind::kAllocation)},
    {"??_V@YAXPEAX@Z", 1, false, int(RealtimeKind::kAllocation)},
    {"??3@YAXPEAX_K@Z", 2, false, int(RealtimeKind::kAllocation)},
    {"??2@YAPAXI@Z", 1, false, int(RealtimeKind::kAllocation)},
    {"??_U@YAPAXI@Z", 1, false, int(RealtimeKind::kAllocation)},
    {"??3@YAXPAX@Z", 1, false, int(RealtimeKind::kAllocation)},
    {"??_V@YAXPAX@Z", 1, false, int(RealtimeKind::kAllocation)},
    {"??3@YAXPAXI@Z", 2, false, int(RealtimeKind::kAllocation)},
    // The system's heaps and pages.
    {"HeapAlloc", 3, true, int(RealtimeKind::kAllocation)},
    {"HeapReAlloc", 4, true, int(RealtimeKind::kAllocation)},
    {"HeapFree", 3, true, int(RealtimeKind::kAllocation)},
    {"LocalAlloc", 2, true, int(RealtimeKind::kAllocation)},
    {"GlobalAlloc", 2, true, int(RealtimeKind::kAllocation)},
    {"VirtualAlloc", 4, true, int(RealtimeKind::kAllocation)},
    {"VirtualFree", 3, true, int(RealtimeKind::kAllocation)},
    // Waits and locks that can block.
    {"WaitForSingleObject", 2, true, int(RealtimeKind::kWait)},
    {"WaitForSingleObjectEx", 3, true, int(RealtimeKind::kWait)},
    {"WaitForMultipleObjects", 4, true, int(RealtimeKind::kWait)},
    {"WaitForMultipleObjectsEx", 5, true, int(RealtimeKind::kWait)},
    {"Sleep", 1, true, int(RealtimeKind::kWait)},
    {"SleepEx", 2, true, int(RealtimeKind::kWait)},
    {"EnterCriticalSection", 1, true, int(RealtimeKind::kWait)},
    {"AcquireSRWLockExclusive", 1, true, int(RealtimeKind::kWait)},
    {"AcquireSRWLockShared", 1, true, int(RealtimeKind::kWait)},
    {"SleepConditionVariableCS", 3, true, int(RealtimeKind::kWait)},
    {"SleepConditionVariableSRW", 4, true, int(RealtimeKind::kWait)},
    // Files and the registry.
    {"CreateFileA", 7, true, int(RealtimeKind::kFile)},
    {"CreateFileW", 7, true, int(RealtimeKind::kFile)},
    {"ReadFile", 5, true, int(RealtimeKind::kFile)},
    {"WriteFile", 5, true, int(RealtimeKind::kFile)},
    {"RegOpenKeyExA", 5, true, int(RealtimeKind::kFile)},
    {"RegOpenKeyExW", 5, true, int(RealtimeKind::kFile)},
    {"RegQueryValueExA", 6, true, int(RealtimeKind::kFile)},
    {"RegQueryValueExW", 6, true, int(RealtimeKind::kFile)},
    {"RegSetValueExA", 6, true, int(RealtimeKind::kFile)},
    {"RegSetValueExW", 6, true, int(RealtimeKind::kFile)},
    {"RegCreateKeyExA", 9, true, int(RealtimeKind::kFile)},
    {"RegCreateKeyExW", 9, true, int(RealtimeKind::kFile)},
    // Window messages, which wait for another thread's message loop.
    {"SendMessageA", 4, true, int(RealtimeKind::kMessage)},
    {"SendMessageW", 4, true, int(RealtimeKind::kMessage)},
    {"SendMessageTimeoutA", 7, true, int(RealtimeKind::kMessage)},
    {"SendMessageTimeoutW", 7, true, int(RealtimeKind::kMessage)},
    {"PostMessageA", 4, true, int(RealtimeKind::kMessage)},
    {"PostMessageW", 4, true, int(RealtimeKind::kMessage)},
};

}  // namespace

CRealtimeWatch::CRealtimeWatch(HMODULE module) {
    if (g_active) {
        return;
    }
    g_active = true;
    // Recorded here, so the watch must be built on the thread that will process the blocks.
    thread_ = GetCurrentThreadId();
    hooks_ = std::make_unique<CImportHooks>(module, kWatched, std::size(kWatched),
                                            static_cast<CImportObserver*>(this));
    // One tally per hook index, the index Before receives.
    counts_.resize(static_cast<size_t>(hooks_->Count()));
}

CRealtimeWatch::~CRealtimeWatch() {
    watching_ = false;
    // Only the watch that hooked releases the flag; one built while another was active leaves it
    // set.
    if (hooks_) {
        hooks_.reset();
        g_active = false;
    }
}

bool CRealtimeWatch::Before(int hook) {
    if (GetCurrentThreadId() != thread_) {
        // Other threads' calls leave depth_ and the tallies untouched.
        return false;
    }
    // A depth_ above 0 means this call was made inside another hooked call on the same thread, and
    // only that outer call counts.
    if (watching_ && depth_ == 0) {
        Count& count = counts_[static_cast<size_t>(hook)];
        if (count.blocks == 0) {
            count.firstBlock = block_;
            count.order = ++made_;
        }
        // lastBlock starts at 0 and blocks are numbered from 1, so a call's first block always
        // counts. Calls in blocks 3, 3 and 5 leave firstBlock 3, firstCount 2 and blocks 2.
        if (count.lastBlock != block_) {
            count.lastBlock = block_;
            ++count.blocks;
        }
        count.firstCount += count.firstBlock == block_;
    }
    // Raised even outside a block, so a hooked call begun before EndBlock still pairs with its
    // After.
    ++depth_;
    return true;
}

void CRealtimeWatch::After(int, const HookedImport&, bool before, const uintptr_t*, uintptr_t,
                           DWORD) {
    if (before) {
        // Undoes Before's raise only for calls Before accepted.
        --depth_;
    }
}

void CRealtimeWatch::BeginBlock(int block) {
    // Without hooks, as for a second watch, blocks never open and nothing is counted.
    if (hooks_) {
        block_ = block;
        watching_ = true;
    }
}

void CRealtimeWatch::EndBlock() {
    // Calls made after this, up to the next BeginBlock, go uncounted.
    watching_ = false;
}

std::vector<RealtimeCall> CRealtimeWatch::Calls() const {
    std::vector<RealtimeCall> calls;
    // Orders run from 1 to made_ and each tally took a unique order, so each import made appears
    // once, earliest first. With nothing made, or with no hooks, the list is empty and hooks_ is
    // never touched.
    for (int order = 1; order <= made_; ++order) {
        for (size_t hook = 0; hook < counts_.size(); ++hook) {
            const Count& count = counts_[hook];
            if (count.blocks > 0 && count.order == order) {
                const HookedImport& import = hooks_->Import(static_cast<int>(hook));
                calls.push_back({static_cast<RealtimeKind>(import.tag), import.name,
                                 hooks_->From(static_cast<int>(hook)), count.firstBlock,
                                 count.firstCount, count.blocks});
            }
        }
    }
    return calls;
}
