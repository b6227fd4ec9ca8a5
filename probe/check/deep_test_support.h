// What the deeper tests share: opening a fresh instance for a test (failed
// or skipped with the reason), the channels they lay out, and what a
// block's output shows that no host can play.
#pragma once

#include <memory>

#include "probe/check/check_step.h"
#include "probe/check/guarded_channels.h"
#include "probe/check/tested_instance.h"

constexpr int kMostTestChannels = 64;
constexpr int kMostTestFrames = 4096;

// A fresh instance for a test, or null with its step failed or skipped
// (also when it names more channels than the tests lay out).
std::unique_ptr<CTestedInstance> OpenForTest(OpenTestedInstance open, void* context,
                                             CCheckStep* step);

// Sets it up at rate for blocks of up to frames, as a host does before it
// plays; false with the step failed and the plug-in's reason.
bool PrepareForTest(CTestedInstance* instance, int32_t rate, int frames, CCheckStep* step);

// Its channels on both sides, each block ending at a guard page.
struct TestChannels {
    TestChannels(const CTestedInstance& instance, int frames, bool doubles = false)
        : inputs(instance.Inputs() > 0 ? instance.Inputs() : 0, frames, doubles),
          outputs(instance.Outputs() > 0 ? instance.Outputs() : 0, frames, doubles) {}
    // Whether every channel it names got its pages; the step skipped when not.
    bool Placed(const CTestedInstance& instance, CCheckStep* step) const;

    CGuardedChannels inputs;
    CGuardedChannels outputs;
};

// Sets it up at rate for blocks of up to frames and lays out its channels:
// null with the step failed (the plug-in's reason) or skipped (no memory).
std::unique_ptr<TestChannels> PrepareWithChannels(CTestedInstance* instance, int32_t rate,
                                                  int frames, CCheckStep* step);

struct BadSamples {
    int notFinite = 0;
    int subnormal = 0;
};
BadSamples InspectOutput(float* const* channels, int count, int frames);
BadSamples InspectOutput(double* const* channels, int count, int frames);
