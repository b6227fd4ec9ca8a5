/*
 * Switches a fresh instance through its first programs, up to 128, then back to the first, and
 * processes one 10 ms block of noise after each switch. Any NaN or infinite output sample fails
 * the step at once. A switch the plug-in reports not staying at becomes one warning, which names
 * the first such program. Otherwise the step's note counts the programs switched and the unnamed
 * ones.
 */
#include "probe/check/program_test.h"

#include <cstdio>

#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/check/deep_test_support.h"
#include "probe/check/signal_check.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int kFrames = 480;
constexpr int kMostPrograms = 128;  // a bank's worth: more tell nothing new

// "programs: select (program 3)", "programs: process (program 3)": what a
// crash is charged to. Lives until the next call.
const char* ProgramCall(const char* what, int program) {
    static char text[64];
    snprintf(text, sizeof(text), "programs: %s (program %d)", what, program);
    return text;
}

}  // namespace

void TestPrograms(const CheckPlan& plan, OpenTestedInstance open, void* context) {
    CCheckStep step("programs");
    std::unique_ptr<CTestedInstance> instance = OpenForTest(open, context, &step);
    if (!instance) {
        return;
    }
    const int count = instance->Programs();
    if (count <= 0) {
        step.Skip(Format(L"%s", instance->NoProgramsWhy()));
        return;
    }
    const std::unique_ptr<TestChannels> channels =
        PrepareWithChannels(instance.get(), kRate, kFrames, &step);
    if (!channels) {
        return;
    }
    // With a count of 3, switched is 3 and the loop below selects 0, 1, 2, then 0 again, so it
    // runs switched + 1 blocks.
    const int switched = count < kMostPrograms ? count : kMostPrograms;
    // Or-ing in 1 keeps the xorshift state away from zero, where it would stay zero and the noise
    // would be silence.
    uint32_t noise = plan.seed | 1;
    int unnamed = 0;
    int strayed = -1;  // the first program it did not stay at
    CCountedStringW firstName;
    for (int p = 0; p <= switched; ++p) {
        const int program = p < switched ? p : 0;  // and back to the first
        CCountedStringW name;
        // Messages and crash labels number programs from 1, while the index counts from 0.
        if (!instance->SelectProgram(program, &name, ProgramCall("select", program + 1)) &&
            strayed < 0) {
            strayed = program;
        }
        // The final pass back to the first program is left out here, so no name is counted twice.
        unnamed += p < switched && name.IsEmpty();
        if (p == 0) {
            firstName = name;
        }
        float** in = channels->inputs.Place(kFrames);
        float** out = channels->outputs.Place(kFrames);
        FillSignal(TestSignal::kNoise, in, channels->inputs.Count(), kFrames, &noise);
        instance->Process(in, out, kFrames, ProgramCall("process", program + 1));
        const BadSamples bad = InspectOutput(out, channels->outputs.Count(), kFrames);
        if (bad.notFinite > 0) {
            step.Fail(
                Format(L"With program %i (%s) selected, its output held %i NaN or infinite "
                       L"samples",
                       program + 1, name.IsEmpty() ? L"unnamed" : name.Get(), bad.notFinite));
            // Returning here skips both the stray-program warning and the closing note.
            return;
        }
    }
    if (strayed >= 0) {
        CheckWarning(
            Format(L"Switched to program %i, it said it was at another: a host's "
                   L"program list would show the wrong one",
                   strayed + 1));
    }
    step.Note(
        Format(L"%i of its %i programs switched through while it processed, the first "
               L"(%s) again at the end; %i unnamed",
               switched, count, firstName.IsEmpty() ? L"unnamed" : firstName.Get(), unnamed));
}
