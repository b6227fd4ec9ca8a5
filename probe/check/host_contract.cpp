/*
 * Counts each host call a plug-in makes against its format's thread or state rule while a watch
 * runs. A thread-local flag marks threads inside a CAudioThreadScope. NoteHostCall checks that
 * flag, and for main-thread calls also the scan thread's id, then counts the breach in a fixed
 * table under a spin lock, keyed by call and how, with the block set by SetBlock when it is first
 * seen. Constructing a watch clears the table and turns counting on; destroying it turns counting
 * off.
 */
#include "probe/check/host_contract.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "crash/thread_owners.h"

namespace {

// Per thread, so a scope on the audio thread leaves every other thread's answer false.
thread_local bool t_audio = false;

struct Entry {
    const char* call;
    const char* how;
    int times;
    int firstBlock;
};

// A plug-in calls from any thread at once: a spin lock held for a few
// stores, since a host call must not block or allocate.
constexpr int kMostEntries = 32;
Entry g_entries[kMostEntries];
int g_count = 0;
std::atomic_flag g_busy = ATOMIC_FLAG_INIT;
std::atomic<bool> g_watching{false};
std::atomic<int> g_block{0};

class CSpin {
  public:
    CSpin() {
        while (g_busy.test_and_set(std::memory_order_acquire)) {
            YieldProcessor();
        }
    }
    ~CSpin() { g_busy.clear(std::memory_order_release); }
};

void Count(const char* call, const char* how) {
    if (!g_watching.load()) {
        return;
    }
    CSpin lock;
    for (int i = 0; i < g_count; ++i) {
        // The call is matched by its text but the how by its address, so two equal texts at
        // different addresses make separate entries.
        if (strcmp(g_entries[i].call, call) == 0 && g_entries[i].how == how) {
            ++g_entries[i].times;
            return;
        }
    }
    // Past 32 distinct entries a new one is dropped, while those already in the table go on
    // counting.
    if (g_count < kMostEntries) {
        g_entries[g_count++] = {call, how, 1, g_block.load()};
    }
}

}  // namespace

CAudioThreadScope::CAudioThreadScope() : was_(t_audio) {
    t_audio = true;
}
CAudioThreadScope::~CAudioThreadScope() {
    t_audio = was_;
}

bool OnAudioThread() {
    return t_audio;
}

bool OnHostMainThread() {
    return !t_audio && GetCurrentThreadId() == ScanThreadId();
}

void NoteHostCall(const char* call, HostCallRule rule) {
    if (t_audio) {
        Count(call, "from the audio thread");
    } else if (rule == HostCallRule::kMainThread && !OnHostMainThread()) {
        Count(call, "from a thread of its own");
    }
}

void NoteHostCallInWrongState(const char* call, const char* why) {
    Count(call, why);
}

CHostContractWatch::CHostContractWatch() {
    {
        CSpin lock;
        g_count = 0;
    }
    g_block = 0;
    g_watching = true;
}

CHostContractWatch::~CHostContractWatch() {
    g_watching = false;
}

void CHostContractWatch::SetBlock(int block) {
    g_block = block;
}

std::vector<HostContractBreach> CHostContractWatch::Breaches() const {
    std::vector<HostContractBreach> breaches;
    CSpin lock;
    for (int i = 0; i < g_count; ++i) {
        breaches.push_back(
            {g_entries[i].call, g_entries[i].how, g_entries[i].times, g_entries[i].firstBlock});
    }
    return breaches;
}
