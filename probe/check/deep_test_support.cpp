/*
 * Helpers that bring a tested instance to where the deep tests can run, each recording its own
 * reason on the given step before it returns null or false, so callers need only stop. OpenForTest
 * opens through a callback and bounds the channel counts, PrepareForTest prepares the instance,
 * and PrepareWithChannels adds channel buffers after preparing. InspectOutput counts non-finite
 * and subnormal samples in output buffers of either precision.
 */
#include "probe/check/deep_test_support.h"

#include <cmath>

#include "foundation/text.h"

std::unique_ptr<CTestedInstance> OpenForTest(OpenTestedInstance open, void* context,
                                             CCheckStep* step) {
    CCountedStringW why;
    bool skipped = false;
    std::unique_ptr<CTestedInstance> instance = open(context, &why, &skipped);
    if (!instance) {
        // The callback decides through skipped whether its refusal reads as a skip or a failure.
        skipped ? step->Skip(why) : step->Fail(why);
        return nullptr;
    }
    // Every channel it names must be one of ours: a plug-in reads as many as
    // it says it has, and a pointer past our list would be our fault.
    if (instance->Inputs() > kMostTestChannels || instance->Outputs() > kMostTestChannels) {
        step->Skip(Format(L"it has %i inputs and %i outputs; the tests take at most %i a side",
                          instance->Inputs(), instance->Outputs(), kMostTestChannels));
        return nullptr;
    }
    return instance;
}

bool PrepareForTest(CTestedInstance* instance, int32_t rate, int frames, CCheckStep* step) {
    CCountedStringW why;
    // On failure Prepare leaves its reason in why, which becomes the step's failure.
    if (instance->Prepare(rate, frames, true, &why)) {
        return true;
    }
    step->Fail(why);
    return false;
}

std::unique_ptr<TestChannels> PrepareWithChannels(CTestedInstance* instance, int32_t rate,
                                                  int frames, CCheckStep* step) {
    if (!PrepareForTest(instance, rate, frames, step)) {
        return nullptr;
    }
    auto channels = std::make_unique<TestChannels>(*instance, frames);
    // Buffers that could not be placed end the test as a skip, recorded by Placed.
    return channels->Placed(*instance, step) ? std::move(channels) : nullptr;
}

bool TestChannels::Placed(const CTestedInstance& instance, CCheckStep* step) const {
    // Fewer buffer lists than the instance has channels on either side means some allocation ran
    // short.
    if (inputs.Count() >= instance.Inputs() && outputs.Count() >= instance.Outputs()) {
        return true;
    }
    step->Skip(Format(L"no memory for its channels' buffers"));
    return false;
}

namespace {

template <typename Sample>
BadSamples Inspect(Sample* const* channels, int count, int frames) {
    BadSamples bad;
    for (int c = 0; c < count; ++c) {
        for (int i = 0; i < frames; ++i) {
            const int kind = std::fpclassify(channels[c][i]);
            // Each sample counts at most once in each total; for 2 channels of 512 frames, 1024
            // samples are classified.
            bad.notFinite += kind == FP_NAN || kind == FP_INFINITE;
            bad.subnormal += kind == FP_SUBNORMAL;
        }
    }
    return bad;
}

}  // namespace

BadSamples InspectOutput(float* const* channels, int count, int frames) {
    return Inspect(channels, count, frames);
}

BadSamples InspectOutput(double* const* channels, int count, int frames) {
    return Inspect(channels, count, frames);
}
