/*
 * Runs the deeper tests in a fixed order, each only when the plan names it, and holds the bodies
 * of three of them. "setups" prepares one instance again and again over a grid of rates and block
 * sizes and checks every output block for non-finite or subnormal samples. "buffers" fills outputs
 * with a canary and keeps a copy of each input, to catch unwritten outputs, changed inputs and
 * wrong silence flags. "state-load" saves a state from one instance and feeds it, and then
 * nonsense, to fresh ones. Each test opens its own instance through the format's open callback,
 * reports through one CCheckStep, and draws any randomness from plan.seed, so a run can be
 * repeated.
 */
#include "probe/check/deep_tests.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/check/deep_test_support.h"
#include "probe/check/editor_test.h"
#include "probe/check/host_contract_test.h"
#include "probe/check/guarded_channels.h"
#include "probe/check/parameter_tests.h"
#include "probe/check/program_test.h"
#include "probe/check/realtime_test.h"
#include "probe/check/signal_check.h"

namespace {

// The channels are laid out once for this many frames. A smaller block is placed further into the
// same pages, so one layout serves every size.
constexpr int kMostFrames = kMostTestFrames;
// The first five are the common rates. 22050 is the odd one and also the lowest, so it sets the
// shortest run (22050 / 20 = 1102 frames).
const int32_t kRates[] = {44100, 48000, 88200, 96000, 192000, 22050};
constexpr int kRateCount = sizeof(kRates) / sizeof(kRates[0]);
// 2027 is odd and not a power of two, so no block lines up with one. kMostFrames is the largest
// block any set-up is prepared for.
const int kBlockSizes[] = {1, 17, 64, 512, 2027, kMostFrames};
constexpr int kSizeCount = sizeof(kBlockSizes) / sizeof(kBlockSizes[0]);
// Zero is never a real block size, so it marks the extra pass after kBlockSizes. In that pass each
// block is drawn at random from 1 to kMostFrames, and the blocks are processed in place.
constexpr int kRandomSizes = 0;  // in place of a block size: random ones
// Each set-up runs this long: noise for its first half, silence after; in
// small blocks no more than this many blocks, which tell as much.
constexpr int kSetupDivisor = 20;  // 50 ms
// With 256 blocks as the cap, sizes up to 9 run 256 blocks at 48000 Hz (size 9 gives 2304 of the
// 2400 frames). Size 10 and up run the full 2400.
constexpr int kMostSetupBlocks = 256;
// The buffers test: a host's 10 ms at 48 kHz, and enough blocks to see.
constexpr int32_t kBufferRate = 48000;
// 480 frames is 10 ms at kBufferRate. The instance is prepared for exactly this size, so every
// block in the buffers test is a full one.
constexpr int kBufferFrames = 480;
constexpr int kBufferBlocks = 8;
// 1 << 20 = 1048576 bytes: the "1 MB of random bytes" that the step's words name.
constexpr size_t kRandomStateBytes = 1 << 20;
// The bytes a read gives when a state comes in pieces, as a host's stream may give it.
constexpr size_t kStatePiece = 7;

// "setups: process (96000 Hz, 1 sample a block, block 7)": the call a crash
// in it is charged to. The text lives until the next call.
const char* TestCall(const char* test, int32_t rate, int frames, int block) {
    // One buffer is shared by every call, which is why a returned text lasts only until the next
    // call. snprintf cuts anything past 127 characters and still ends the text.
    static char text[128];
    snprintf(text, sizeof(text), "%s: process (%d Hz, %d sample%s a block, block %d)", test,
             static_cast<int>(rate), frames, frames == 1 ? "" : "s", block);
    return text;
}

// Gives the words for one set-up in failure texts. For example, rate 48000, size 2027, out of
// place, 64-bit reads as "48000 Hz, 64-bit samples, 2027 samples a block, out of place". Size
// kRandomSizes reads as "blocks of random sizes".
CCountedStringW SetupWords(int32_t rate, int size, bool inPlace, bool doubles) {
    const CCountedStringW blocks =
        size == kRandomSizes ? Format(L"blocks of random sizes")
                             : Format(L"%i sample%s a block", size, size == 1 ? L"" : L"s");
    return Format(L"%i Hz, %s%s, %s", rate, doubles ? L"64-bit samples, " : L"", blocks.Get(),
                  inPlace ? L"in place" : L"out of place");
}

// A block's channels and signal, and the call that processes it, in 32 or
// 64 bits.
float** PlaceBlock(CGuardedChannels* channels, int frames, float*) {
    // The unused pointer argument only picks the overload from the Sample type, so RunSetup calls
    // one name for both widths.
    return channels->Place(frames);
}
double** PlaceBlock(CGuardedChannels* channels, int frames, double*) {
    return channels->PlaceDoubles(frames);
}
void FillBlock(TestSignal signal, float* const* channels, int count, int frames, uint32_t* noise) {
    FillSignal(signal, channels, count, frames, noise);
}
// FillSignal is called here only with float channels, so a 64-bit block is filled one channel at a
// time through a float scratch and widened on copy. The same noise state is passed through each
// call in turn.
void FillBlock(TestSignal signal, double* const* channels, int count, int frames, uint32_t* noise) {
    std::vector<float> scratch(static_cast<size_t>(frames));
    // This ends with a null entry, as the arrays from CGuardedChannels::Place do.
    float* one[] = {scratch.data(), nullptr};
    for (int c = 0; c < count; ++c) {
        FillSignal(signal, one, 1, frames, noise);
        std::copy(scratch.begin(), scratch.end(), channels[c]);
    }
}
// Process and ProcessDoubles both take the call text that a crash is charged to. Overloading on
// the sample type lets the template stay the same for both widths.
void ProcessBlock(CTestedInstance* instance, float* const* in, float* const* out, int frames,
                  const char* call) {
    instance->Process(in, out, frames, call);
}
void ProcessBlock(CTestedInstance* instance, double* const* in, double* const* out, int frames,
                  const char* call) {
    instance->ProcessDoubles(in, out, frames, call);
}

// One set-up's audio; false with the step failed at the first bad block.
template <typename Sample>
bool RunSetup(CTestedInstance* instance, CGuardedChannels* inputs, CGuardedChannels* outputs,
              int32_t rate, int size, bool inPlace, std::mt19937* random, CCheckStep* step) {
    // Computes the run's length. At 48000 Hz, rate / 20 = 2400 frames. Size 1 gives 1 × 256 = 256,
    // which is not more than 2400, so it runs 256 blocks. Size 17 gives 4352, which is more, so it
    // runs 2400 frames. Random sizes always run rate / 20.
    const int total = size == kRandomSizes || size * kMostSetupBlocks > rate / kSetupDivisor
                          ? rate / kSetupDivisor
                          : size * kMostSetupBlocks;
    // Seeded from the test's generator and forced odd, so the noise state is never zero and each
    // set-up's noise stays tied to plan.seed.
    uint32_t noise = (*random)() | 1;
    int block = 0;
    for (int done = 0; done < total;) {
        // Random sizes run from 1 to kMostFrames inclusive. The next line trims the last block so
        // the run ends exactly at total: 17-frame blocks over 2400 frames end with a block of 3.
        int frames = size == kRandomSizes ? static_cast<int>((*random)() % kMostFrames) + 1 : size;
        frames = frames < total - done ? frames : total - done;
        // Placed anew each block so that the block's last sample sits against the guard page,
        // whatever the block's size.
        Sample** out = PlaceBlock(outputs, frames, static_cast<Sample*>(nullptr));
        // In place, input and output are the same arrays. The signal is therefore written into the
        // outputs, and the input count follows the output count.
        Sample** in = inPlace ? out : PlaceBlock(inputs, frames, static_cast<Sample*>(nullptr));
        const int inCount = inPlace ? outputs->Count() : inputs->Count();
        // The halfway point is tested at each block's start. A block that straddles it is noise
        // throughout, and every later block is silence.
        FillBlock(done < total / 2 ? TestSignal::kNoise : TestSignal::kSilence, in, inCount, frames,
                  &noise);
        // Out of place, the outputs start silent. Without this they would still hold the previous
        // block, which could be counted against this one.
        if (!inPlace) {
            FillBlock(TestSignal::kSilence, out, outputs->Count(), frames, &noise);
        }
        // The block number is counted from 1 before the call, so the crash text and a failure name
        // the same block.
        ++block;
        ProcessBlock(instance, in, out, frames, TestCall("setups", rate, frames, block));
        // Every output sample of the block is counted. One bad sample fails the step, and the run
        // stops there without processing later blocks.
        const BadSamples bad = InspectOutput(out, outputs->Count(), frames);
        if (bad.notFinite > 0 || bad.subnormal > 0) {
            step->Fail(
                Format(L"At %s, block %i: its output held %i NaN or infinite and %i "
                       L"subnormal samples",
                       SetupWords(rate, size, inPlace, sizeof(Sample) == 8).Get(), block,
                       bad.notFinite, bad.subnormal));
            return false;
        }
        done += frames;
    }
    return true;
}

// Prepared and run: false with the step failed.
template <typename Sample>
bool PrepareAndRun(CTestedInstance* instance, TestChannels* channels, int32_t rate, int size,
                   bool switchOff, std::mt19937* random, CCheckStep* step) {
    // Only the random-size pass runs in place. Each fixed size runs out of place.
    const bool inPlace = size == kRandomSizes;
    CCountedStringW why;
    // Random sizes are prepared for the largest block they can draw, and fixed sizes for exactly
    // their size. A refusal fails the step with the plug-in's reason, or with an empty one when it
    // gave none.
    if (!instance->Prepare(rate, size == kRandomSizes ? kMostFrames : size, switchOff, &why)) {
        step->Fail(Format(L"At %s: %s", SetupWords(rate, size, inPlace, sizeof(Sample) == 8).Get(),
                          why.Get() ? why.Get() : L""));
        return false;
    }
    AnnounceCheckCall("process");
    return RunSetup<Sample>(instance, &channels->inputs, &channels->outputs, rate, size, inPlace,
                            random, step);
}

// One instance and one channel layout serve every set-up. There are 6 rates × 7 sizes (the six in
// kBlockSizes plus random) = 42 float runs, in order, stopping at the first failure. Where the
// instance takes 64-bit samples, up to 4 runs follow in 64 bits.
void TestSetups(const CheckPlan& plan, OpenTestedInstance open, void* context) {
    CCheckStep step("setups");
    std::unique_ptr<CTestedInstance> instance = OpenForTest(open, context, &step);
    if (!instance) {
        return;
    }
    // Laid out once for kMostFrames, so every smaller block fits inside the same pages.
    TestChannels channels(*instance, kMostFrames);
    if (!channels.Placed(*instance, &step)) {
        return;
    }
    // One generator serves the whole test, so every set-up's random sizes and noise seed follow
    // from plan.seed in turn. Reordering the runs changes what each one draws.
    std::mt19937 random(plan.seed);
    int runs = 0;
    for (int r = 0; r < kRateCount; ++r) {
        // s reaches kSizeCount on purpose: that extra pass is the random-size one.
        for (int s = 0; s <= kSizeCount; ++s) {
            const int size = s < kSizeCount ? kBlockSizes[s] : kRandomSizes;
            // Once, as some hosts do, the set-up changes while it is on.
            const bool switchOff = !(r == 1 && s == 0);
            if (!PrepareAndRun<float>(instance.get(), &channels, kRates[r], size, switchOff,
                                      &random, &step)) {
                return;
            }
            // Counts only runs that passed. On a failure the step has already said where.
            ++runs;
        }
    }
    // 64-bit samples where it takes them: a common rate and a high one, a
    // block of an odd size and blocks of random sizes in place.
    int runsOfDoubles = 0;
    // Runs only where the instance says it takes 64-bit samples. A second layout at double width
    // is made for these runs.
    if (instance->ProcessesDoubles()) {
        TestChannels doubles(*instance, kMostFrames, true);
        if (!doubles.Placed(*instance, &step)) {
            return;
        }
        // Switched to 64-bit for the four runs. Each run still goes through Prepare, with
        // switchOff true.
        instance->UseDoubles(true);
        for (int32_t rate : {48000, 96000}) {
            for (int size : {2027, kRandomSizes}) {
                if (!PrepareAndRun<double>(instance.get(), &doubles, rate, size, true, &random,
                                           &step)) {
                    return;
                }
                ++runsOfDoubles;
            }
        }
        // Back to 32-bit once all four runs have passed.
        instance->UseDoubles(false);
    }
    // Null when there were no 64-bit runs, hence the check before its text is used below.
    const CCountedStringW withDoubles =
        runsOfDoubles > 0 ? Format(L", %i more with 64-bit samples", runsOfDoubles)
                          : CCountedStringW();
    // The range of rates in this text is written out by hand; it is not taken from kRates.
    step.Note(Format(
        L"%i set-ups: %i sample rates from 22050 to 192000 Hz, blocks of 1 to %i "
        L"samples and of random sizes, in place and out of place%s; seed %u",
        runs, kRateCount, kMostFrames, withDoubles.Get() ? withDoubles.Get() : L"", plan.seed));
}

// The first problem a block shows with the buffers it was given; empty when none.
CCountedStringW BufferProblem(float* const* in, const std::vector<std::vector<float>>& sent,
                              float* const* out, int outCount, int frames, int block) {
    // Inputs are checked first. sent holds each channel as it was filled, and the !(==) form
    // counts a NaN written into an input as a change as well.
    for (size_t c = 0; c < sent.size(); ++c) {
        for (int i = 0; i < frames; ++i) {
            if (!(in[c][i] == sent[c][i])) {
                return Format(
                    L"It wrote into its input %i while processing out of place "
                    L"(block %i): a host that passes the same input on hears it changed",
                    static_cast<int>(c) + 1, block);
            }
        }
    }
    // Outputs are checked next: any sample still holding the canary was never written. The count
    // covers the whole channel, not just the first such sample.
    for (int c = 0; c < outCount; ++c) {
        int unwritten = 0;
        for (int i = 0; i < frames; ++i) {
            unwritten += IsCanary(out[c][i]);
        }
        if (unwritten > 0) {
            return Format(
                L"It left %i of the %i samples of its output %i unwritten (block %i): "
                L"a host plays whatever its buffer held",
                unwritten, frames, c + 1, block);
        }
    }
    // TestBuffers reads an empty string as "no problem".
    return CCountedStringW();
}

// Output channels flagged as needing no reading must be what the flag says:
// a host that trusts it plays silence, or the first sample throughout.
CCountedStringW FlagProblem(const CTestedInstance::FlaggedOutputs& flagged, float* const* out,
                            int outCount, int frames, int block) {
    // Only the first 64 outputs can be flagged, one bit each in flagged.channels. Higher channels
    // are not looked at.
    for (int c = 0; c < outCount && c < 64; ++c) {
        if (!(flagged.channels >> c & 1)) {
            continue;
        }
        for (int i = 0; i < frames; ++i) {
            // A constant channel must equal its own first sample throughout. A silent one must
            // equal 0; -0.0f compares equal, so it passes.
            const float expected = flagged.constant ? out[c][0] : 0.0f;
            if (!(out[c][i] == expected)) {
                return Format(
                    L"Its output %i was flagged %s (%S) in block %i, yet sample %i is "
                    L"%g where it would be %g: a host that trusts the flag %s",
                    c + 1, flagged.constant ? L"constant" : L"silent", flagged.flag, block, i + 1,
                    static_cast<double>(out[c][i]), static_cast<double>(expected),
                    flagged.constant ? L"plays one value throughout"
                                     : L"plays silence in its place");
            }
        }
    }
    return CCountedStringW();
}

// Runs eight blocks of 480 frames at 48000 Hz on one instance, prepared once with guarded
// channels. Each block refills the inputs with noise and keeps a copy, fills every output with the
// canary, and processes. It then checks the inputs and the unwritten outputs, and only if those
// pass, the silence flags. The first problem fails the step and ends it.
void TestBuffers(const CheckPlan& plan, OpenTestedInstance open, void* context) {
    CCheckStep step("buffers");
    std::unique_ptr<CTestedInstance> instance = OpenForTest(open, context, &step);
    if (!instance) {
        return;
    }
    const std::unique_ptr<TestChannels> channels =
        PrepareWithChannels(instance.get(), kBufferRate, kBufferFrames, &step);
    if (!channels) {
        return;
    }
    CGuardedChannels& inputs = channels->inputs;
    CGuardedChannels& outputs = channels->outputs;
    AnnounceCheckCall("process");
    // Forced odd so the noise state is never zero, and tied to plan.seed so a failing block
    // repeats.
    uint32_t noise = plan.seed | 1;
    // Placed once. Every block is a full 480 frames, so the same pointers hold and each block ends
    // at the guard page, where a write past it crashes in the process call.
    float** in = inputs.Place(kBufferFrames);
    float** out = outputs.Place(kBufferFrames);
    // One copy per input channel, refilled each block before processing.
    std::vector<std::vector<float>> sent(inputs.Count());
    for (int block = 1; block <= kBufferBlocks; ++block) {
        FillSignal(TestSignal::kNoise, in, inputs.Count(), kBufferFrames, &noise);
        for (int c = 0; c < inputs.Count(); ++c) {
            sent[c].assign(in[c], in[c] + kBufferFrames);
        }
        // Refilled every block, so a sample the plug-in wrote last time but not this time still
        // shows.
        FillCanary(out, outputs.Count(), kBufferFrames);
        instance->Process(in, out, kBufferFrames,
                          TestCall("buffers", kBufferRate, kBufferFrames, block));
        CCountedStringW problem =
            BufferProblem(in, sent, out, outputs.Count(), kBufferFrames, block);
        if (problem.IsEmpty()) {
            problem = FlagProblem(instance->LastFlaggedOutputs(), out, outputs.Count(),
                                  kBufferFrames, block);
        }
        if (!problem.IsEmpty()) {
            step.Fail(problem);
            return;
        }
    }
    step.Note(
        Format(L"%i blocks of %i samples: every output sample written, inputs left as "
               L"they were, nothing written past a block, outputs flagged silent or constant "
               L"as they were",
               kBufferBlocks, kBufferFrames));
}

// Bytes no plug-in wrote: a host's damaged project, from the plan's seed.
std::vector<char> RandomBytes(size_t size, uint32_t seed) {
    // The xor keeps these bytes from being the stream that a generator seeded with plan.seed
    // itself gives. The same seed still gives the same bytes.
    std::mt19937 random(seed ^ 0x5EED5EEDu);
    std::vector<char> bytes(size);
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

// Its own state given again, to another new instance, a few bytes a read
// as a host's file or network stream may give it: what it saves then must
// be what it saves after a whole read. The note's words, or empty with the
// step ended.
CCountedStringW ReadInPieces(CTestedInstance* whole, const std::vector<char>& saved,
                             OpenTestedInstance open, void* context, CCheckStep* step) {
    // reference is what the instance that read the state whole saves now. The pieced instance must
    // save the same bytes.
    std::vector<char> reference;
    whole->SaveState(&reference, "state-load: save (after its own state)");
    // A failure or skip here ends the step, and the empty return tells TestStateLoad to stop.
    std::unique_ptr<CTestedInstance> pieced = OpenForTest(open, context, step);
    if (!pieced) {
        return CCountedStringW();
    }
    pieced->GiveStateInPieces(kStatePiece);
    const CTestedInstance::Taken taken =
        pieced->LoadState(saved, "state-load: load (its own state, a few bytes a read)");
    std::vector<char> back;
    pieced->SaveState(&back, "state-load: save (after a load a few bytes a read)");
    // Both outcomes are warnings, not failures: a refusal, or saved bytes that differ from those a
    // whole read gave. A kUnsaid load is compared like a taken one.
    if (taken == CTestedInstance::Taken::kNo) {
        CheckWarning(
            Format(L"It refused its own state when it came %i bytes a read, as a "
                   L"host's stream may give it: it reads as if each read gave all it "
                   L"asked for, and a project restored by such a host loses its sound",
                   static_cast<int>(kStatePiece)));
    } else if (back != reference) {
        CheckWarning(
            Format(L"Given its own state %i bytes a read, as a host's stream may give "
                   L"it, it saved %i bytes back where a whole read gave %i: it reads "
                   L"as if each read gave all it asked for, and a project restored by "
                   L"such a host loses its sound",
                   static_cast<int>(kStatePiece), static_cast<int>(back.size()),
                   static_cast<int>(reference.size())));
    }
    // Returned on every path past the open, even after a warning, so only an empty result means
    // the step ended.
    return Format(L", and into another %i bytes a read", static_cast<int>(kStatePiece));
}

// Uses at most three instances. One saves its state and is closed at the end of its block, and a
// fresh one loads that state. Where the format reads state from a stream, another instance loads
// it a few bytes a read. The fresh instance then takes an empty state and 1 MB of random bytes:
// refusing either is fine, taking one as its own is a warning.
void TestStateLoad(const CheckPlan& plan, OpenTestedInstance open, void* context) {
    CCheckStep step("state-load");
    std::vector<char> saved;
    {
        std::unique_ptr<CTestedInstance> source = OpenForTest(open, context, &step);
        if (!source) {
            return;
        }
        if (!source->KeepsState()) {
            step.Skip(Format(L"it keeps no state a host saves as bytes"));
            return;
        }
        if (!source->SaveState(&saved, "state-load: save")) {
            step.Skip(Format(L"it gave no state to save"));
            return;
        }
    }
    std::unique_ptr<CTestedInstance> fresh = OpenForTest(open, context, &step);
    if (!fresh) {
        return;
    }
    // Only an explicit refusal fails. kUnsaid, where the format cannot say, counts as taken.
    if (fresh->LoadState(saved, "state-load: load (its own state)") ==
        CTestedInstance::Taken::kNo) {
        step.Fail(Format(L"It refused the state it saved itself (%i bytes)",
                         static_cast<int>(saved.size())));
        return;
    }
    // Only formats that read state from a stream are given it in pieces.
    const CCountedStringW pieces = fresh->ReadsStateFromStream()
                                       ? ReadInPieces(fresh.get(), saved, open, context, &step)
                                       : CCountedStringW();
    // ReadInPieces returns empty only when it could not open its instance.
    if (pieces.IsEmpty() && fresh->ReadsStateFromStream()) {
        return;  // the step said why
    }
    struct Nonsense {
        const char* call;
        std::vector<char> bytes;
        const wchar_t* words;
    } nonsense[] = {
        {"state-load: load (an empty state)", {}, L"an empty state (0 bytes)"},
        {"state-load: load (1 MB of random bytes)", RandomBytes(kRandomStateBytes, plan.seed),
         L"1 MB of random bytes"},
    };
    int refused = 0, unsaid = 0;
    // Each load goes to the same fresh instance that has just taken its own state.
    for (const Nonsense& n : nonsense) {
        const CTestedInstance::Taken taken = fresh->LoadState(n.bytes, n.call);
        // Each load counts once, as refused, unsaid or taken. Only taken draws a warning.
        refused += taken == CTestedInstance::Taken::kNo;
        unsaid += taken == CTestedInstance::Taken::kUnsaid;
        if (taken == CTestedInstance::Taken::kYes) {
            CheckWarning(
                Format(L"It took %s as its state without a word: a host restoring a "
                       L"damaged project would not know it lost the sound",
                       n.words));
        }
    }
    // When every load is kUnsaid, the refusal count tells nothing, so the note says the format
    // tells nothing instead.
    const CCountedStringW given =
        unsaid == static_cast<int>(sizeof(nonsense) / sizeof(nonsense[0]))
            ? Format(L"given without a crash (the format tells nothing of what it took)")
            : Format(L"given, %i of them refused", refused);
    step.Note(Format(
        L"its own state (%i bytes) restored into a new instance%s; an empty state and "
        L"1 MB of random bytes %s; seed %u",
        static_cast<int>(saved.size()), pieces.Get() ? pieces.Get() : L"", given.Get(), plan.seed));
}

}  // namespace

// Runs the tests in this fixed order, each on instances of its own. library goes only to the
// realtime test.
void RunDeepTests(const CheckPlan& plan, void* library, OpenTestedInstance open, void* context) {
    if (plan.Runs("setups")) {
        TestSetups(plan, open, context);
    }
    if (plan.Runs("buffers")) {
        TestBuffers(plan, open, context);
    }
    if (plan.Runs("state-load")) {
        TestStateLoad(plan, open, context);
    }
    if (plan.Runs("programs")) {
        TestPrograms(plan, open, context);
    }
    if (plan.Runs("parameters")) {
        TestParameters(plan, open, context);
    }
    if (plan.Runs("parameter-thread")) {
        TestParameterThread(plan, open, context);
    }
    if (plan.Runs("realtime")) {
        TestRealtime(plan, library, open, context);
    }
    if (plan.Runs("editor-use")) {
        TestEditorUse(plan, open, context);
    }
    if (plan.Runs("host-contract")) {
        TestHostContract(plan, open, context);
    }
}
