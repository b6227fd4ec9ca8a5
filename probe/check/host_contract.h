// Where a plug-in may call its host from. Each format's host functions have
// a thread they may be called on: a host's main (window) thread, or any
// thread but an audio one. The hosts name each call and its rule here; while
// a watch runs, a call against its rule is counted with the block it came
// in, for the host-contract test to tell. A call is also wrong in a state
// (CLAP's latency changed while the plug-in is active): the host says so.
#pragma once

#include <vector>

enum class HostCallRule {
    kMainThread,      // the host's main thread only
    kNotAudioThread,  // any thread but one that processes audio
};

// This thread processes audio while the scope lives: the calls a format
// makes on its audio thread (process, and CLAP's start and stop) are made
// in one, whatever thread makes them.
class CAudioThreadScope {
  public:
    CAudioThreadScope();
    ~CAudioThreadScope();
    CAudioThreadScope(const CAudioThreadScope&) = delete;
    CAudioThreadScope& operator=(const CAudioThreadScope&) = delete;

  private:
    bool was_;
};

bool OnAudioThread();
// The thread that runs every request, when it is not processing audio: the
// main thread of the host a plug-in meets here.
bool OnHostMainThread();

// From a host function as a plug-in calls it (any thread; no allocation).
void NoteHostCall(const char* call, HostCallRule rule);
// A call the plug-in may not make in the state it is in; why in words
// ("while it was active").
void NoteHostCallInWrongState(const char* call, const char* why);

struct HostContractBreach {
    const char* call;  // "clap_host_params.rescan"
    const char* how;   // "from the audio thread", "from a thread of its own", or the state's words
    int times;
    int firstBlock;  // 0: before the first block
};

// Counts breaches from construction to destruction; one at a time.
class CHostContractWatch {
  public:
    CHostContractWatch();
    ~CHostContractWatch();
    CHostContractWatch(const CHostContractWatch&) = delete;
    CHostContractWatch& operator=(const CHostContractWatch&) = delete;

    // The block being processed from now on (from 1).
    void SetBlock(int block);
    // One entry per call and way it was wrong, in the order first made.
    std::vector<HostContractBreach> Breaches() const;
};
