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

// Whether every channel it names got its pages; the step skipped when not.
bool ChannelsPlaced(const CGuardedChannels& inputs, const CGuardedChannels& outputs,
                    const CTestedInstance& instance, CCheckStep* step);

struct BadSamples {
    int notFinite = 0;
    int subnormal = 0;
};
BadSamples InspectOutput(float* const* channels, int count, int frames);
