// The deeper check's tests, written once for every format: each a step of
// its own on a fresh instance, every random choice from the plan's seed.
// "setups": every common sample rate and an odd one, blocks of 1 to 4096
// samples and of random sizes, in place and out of place; output that is
// NaN, infinite or subnormal fails it. "buffers": outputs filled with a
// canary (samples never written fail it), each block ending at a guard page
// (a write past it is a crash in the call that made it), inputs that must
// read back unchanged. "state-load": the state it saved given to a fresh
// instance, then an empty one and 1 MB of random bytes (a crash is a crash;
// one it takes as its own is a warning). A format gives them an instance
// through CTestedInstance.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/counted_string.h"
#include "probe/check/check_plan.h"

class CTestedInstance {
  public:
    virtual ~CTestedInstance() = default;
    // Sets it up for this rate and largest block, switched off and on again
    // around it unless switchOff is false (a format that cannot may ignore
    // it); false with the reason.
    virtual bool Prepare(int32_t rate, int mostFrames, bool switchOff, CCountedStringW* why) = 0;
    virtual int Inputs() const = 0;  // channels, all ports together
    virtual int Outputs() const = 0;
    // One block; call names it for the crash path (it lives until the next).
    virtual void Process(float* const* in, float* const* out, int frames, const char* call) = 0;

    // Its state as a host saves it in a project: bytes (a VST 2 chunk, a
    // VST 3 component's state, a CLAP state extension's). Whether a load
    // was taken, where the format says.
    enum class Taken { kYes, kNo, kUnsaid };
    virtual bool KeepsState() const { return false; }
    // False when it gave none.
    virtual bool SaveState(std::vector<char>*, const char* /*call*/) { return false; }
    virtual Taken LoadState(const std::vector<char>&, const char* /*call*/) {
        return Taken::kUnsaid;
    }
};

// A fresh instance for a test, or null with the reason (skipped: it has
// nothing to test, such as no audio processing).
using OpenTestedInstance = std::unique_ptr<CTestedInstance> (*)(void* context, CCountedStringW* why,
                                                                bool* skipped);

void RunDeepTests(const CheckPlan& plan, OpenTestedInstance open, void* context);
