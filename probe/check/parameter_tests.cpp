/*
 * Runs the parameters and parameter-thread tests. The parameters test fails on unusable facts or
 * on more than one bypass. It warns on values that do not start at their default or do not survive
 * a trip through text. It then processes noise while sweeping each writable parameter to both ends
 * and making random changes every 1000, 100 and 10 samples, failing at the first block with NaN or
 * infinite output. The parameter-thread test processes blocks, each with a change, while a second
 * thread edits parameters as a window would and reads them back, and it fails if an edit hangs.
 */
#include "probe/check/parameter_tests.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "channel/message_channel.h"
#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/check/deep_test_support.h"
#include "probe/check/parameter_facts.h"
#include "probe/check/signal_check.h"
#include "probe/plugin_call.h"
#include "protocol/wire.h"

namespace {

// A host's 10 ms at 48 kHz.
constexpr int32_t kRate = 48000;
constexpr int kFrames = 480;
// Enough to show a fault without taking minutes over a synth's thousands.
constexpr int kMostTextParameters = 512;
// Writable parameters are taken in index order up to this many, for sweeps and for the other
// thread's edits.
constexpr int kMostSweptParameters = 256;
// Samples between changes, from sparse to dense; each interval runs for kBlocksPerInterval blocks.
const int kChangeIntervals[] = {1000, 100, 10};
constexpr int kBlocksPerInterval = 5;
// The thread test: blocks processed while edits come from the other thread.
constexpr int kLeastThreadBlocks = 200;
// The loop runs at least 200 blocks and until 500 edits are made, but never past 2000 blocks.
constexpr int kMostThreadBlocks = 2000;
constexpr int kLeastThreadEdits = 500;
// How long a stopped editor may take to return before it counts as a deadlock.
constexpr DWORD kEditReturnMs = 5000;

// "parameters: process (Gain to its maximum, block 7)": what a crash in it
// is charged to; "parameter-thread: process" where another thread's crash
// may come in any block (0). Lives until the next call.
const char* ParameterCall(const char* test, const char* what, int block) {
    // snprintf cuts a longer text to 255 characters.
    static char text[256];
    if (block > 0) {
        snprintf(text, sizeof(text), "%s: process (%s, block %d)", test, what, block);
    } else {
        snprintf(text, sizeof(text), "%s: process", test);
    }
    return text;
}

// Indices of parameters a host may set, in order, stopping once most are found: with most set to
// 256, a synth with 1000 writable parameters gets the first 256.
std::vector<int> Writable(const std::vector<TestedParameter>& parameters, size_t most) {
    std::vector<int> writable;
    for (size_t i = 0; i < parameters.size() && writable.size() < most; ++i) {
        if (!parameters[i].readOnly) {
            writable.push_back(static_cast<int>(i));
        }
    }
    return writable;
}

double RandomValue(const TestedParameter& p, std::mt19937* random) {
    const double unit = std::uniform_real_distribution<double>(0.0, 1.0)(*random);
    // A uniform draw across the range, then snapped to a step: 0 to 1 in 2 steps yields only 0,
    // 0.5 or 1.
    return OnStep(p, p.min + unit * (p.max - p.min));
}

// The facts every host reads; false with the step failed.
bool FactsHold(const std::vector<TestedParameter>& parameters, CCheckStep* step) {
    // wrong counts every parameter with a problem; first keeps the index of the first one.
    int wrong = 0, first = -1;
    std::vector<int> bypasses;
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (!ParameterFactProblem(parameters[i]).IsEmpty()) {
            // first is set only when wrong was 0 before this increment.
            first = wrong++ == 0 ? static_cast<int>(i) : first;
        }
        if (parameters[i].bypass) {
            bypasses.push_back(static_cast<int>(i));
        }
    }
    // Fact problems are reported ahead of a second bypass, and only the first of them is spelled
    // out.
    if (wrong > 0) {
        step->Fail(
            Format(L"Of its %i parameters, %i have facts a host cannot use; the first, %s: %s",
                   static_cast<int>(parameters.size()), wrong,
                   ParameterWords(parameters[first], first).Get(),
                   ParameterFactProblem(parameters[first]).Get()));
        return false;
    }
    // The two bypasses named are the first two by index.
    if (bypasses.size() > 1) {
        step->Fail(
            Format(L"It has %i bypass parameters (%s and %s among them): a host joins "
                   L"only one to its own bypass switch",
                   static_cast<int>(bypasses.size()),
                   ParameterWords(parameters[bypasses[0]], bypasses[0]).Get(),
                   ParameterWords(parameters[bypasses[1]], bypasses[1]).Get()));
        return false;
    }
    return true;
}

// Parameters that start elsewhere than their declared default: a warning.
void CheckDefaults(CTestedInstance* instance) {
    const std::vector<TestedParameter>& parameters = instance->Parameters();
    int off = 0, first = -1;
    double firstValue = 0.0;
    for (size_t i = 0; i < parameters.size(); ++i) {
        double value = 0.0;
        bool read = false;
        // A parameter with no declared default is not read, so it is never counted as off.
        if (parameters[i].hasDefault) {
            CallPlugin("parameters: read a value",
                       [&] { read = instance->ReadParameter(static_cast<int>(i), &value); });
        }
        if (!read) {
            continue;
        }
        // The tolerance of SameValue keeps a value that is only rounded from counting as off.
        if (!SameValue(parameters[i], parameters[i].defaultValue, value)) {
            // off counts all of them; only the first index and its value are kept for the message.
            if (off++ == 0) {
                first = static_cast<int>(i);
                firstValue = value;
            }
        }
    }
    if (off > 0) {
        CheckWarning(
            Format(L"%i of its parameters do not start at the default they declare, the "
                   L"first %s (declared %g, starts at %g): a host that resets it puts "
                   L"the sound elsewhere",
                   off, ParameterWords(parameters[first], first).Get(),
                   parameters[first].defaultValue, firstValue));
    }
}

struct TextCounts {
    int shown = 0;     // values it gave a text for
    int readBack = 0;  // texts it took back
};

// Value to text to value for each end, the default and a random value; a
// value that comes back as another is a warning.
TextCounts CheckTexts(CTestedInstance* instance, std::mt19937* random) {
    const std::vector<TestedParameter>& parameters = instance->Parameters();
    TextCounts counts;
    int off = 0;
    CCountedStringW first;
    // Only the first 512 parameters are tried, read-only ones included, since this only shows and
    // reads text.
    const int most = std::min(static_cast<int>(parameters.size()), kMostTextParameters);
    for (int i = 0; i < most; ++i) {
        const TestedParameter& p = parameters[i];
        // Without a default, the minimum is tried twice.
        const double values[] = {p.min, p.max, p.hasDefault ? p.defaultValue : p.min,
                                 RandomValue(p, random)};
        for (double value : values) {
            CCountedStringW text;
            // A value the plug-in gives no text for counts neither as shown nor as read back.
            if (instance->ValueToText(i, value, &text) != CTestedInstance::Spoken::kYes) {
                continue;
            }
            ++counts.shown;
            double back = 0.0;
            if (instance->TextToValue(i, text, &back) != CTestedInstance::Spoken::kYes) {
                continue;
            }
            ++counts.readBack;
            // When SameValue holds, && stops before off++, so off counts only mismatches and first
            // is built for the first one alone.
            if (!SameValue(p, value, back) && off++ == 0) {
                first =
                    Format(L"%s at %g shows \"%s\", which it reads back as %g",
                           ParameterWords(p, i).Get(), value, text.Get() ? text.Get() : L"", back);
            }
        }
    }
    if (off > 0) {
        CheckWarning(
            Format(L"%i of its values read back from their own text as another value "
                   L"(%s): a value typed into a host's field lands elsewhere",
                   off, first.Get()));
    }
    return counts;
}

// Blocks of noise with the changes queued for each; false with the step
// failed at the first block whose output no host can play.
class CChangingRun {
  public:
    // numbered: blocks named by their number for the crash path.
    CChangingRun(CTestedInstance* instance, uint32_t seed, bool numbered)
        : instance_(instance),
          numbered_(numbered),
          channels_(*instance, kFrames),
          noise_(seed | 1) {}

    // Checked once, before the first Block.
    bool Placed(CCheckStep* step) const { return channels_.Placed(*instance_, step); }

    // what: the changes in words, for the crash path and the failure.
    bool Block(std::vector<ParameterChange> changes, const char* test, const char* what,
               CCheckStep* step) {
        // Both sets of channels are placed each block, so every channel ends against its guard
        // page.
        float** in = channels_.inputs.Place(kFrames);
        float** out = channels_.outputs.Place(kFrames);
        FillSignal(TestSignal::kNoise, in, channels_.inputs.Count(), kFrames, &noise_);
        // Outputs are cleared before the call, so only what the plug-in writes can make the check
        // below fail.
        FillSignal(TestSignal::kSilence, out, channels_.outputs.Count(), kFrames, &noise_);
        // Queued just before the call, so the changes belong to this block.
        instance_->QueueChanges(std::move(changes));
        // Incremented first, so blocks are numbered from 1, as the crash-path names expect.
        ++block_;
        // An unnumbered run passes block 0, which gives the plain "test: process" name.
        instance_->Process(in, out, kFrames, ParameterCall(test, what, numbered_ ? block_ : 0));
        const BadSamples bad = InspectOutput(out, channels_.outputs.Count(), kFrames);
        // Only NaN or infinity fails; loud but finite output passes.
        if (bad.notFinite == 0) {
            return true;
        }
        step->Fail(
            Format(L"With %s (block %i), its output held %i NaN or infinite samples: a "
                   L"host plays that as silence or a burst of noise",
                   Widen(what).Get(), block_, bad.notFinite));
        return false;
    }

  private:
    CTestedInstance* instance_;
    bool numbered_;
    TestChannels channels_;
    uint32_t noise_;
    // Blocks run so far; this is also the number in the failure message.
    int block_ = 0;
};

// Each parameter to its minimum, then its maximum, at a block's start.
bool SweepEnds(CTestedInstance* instance, const std::vector<int>& writable, CChangingRun* run,
               CCheckStep* step) {
    const std::vector<TestedParameter>& parameters = instance->Parameters();
    // Each writable parameter takes two blocks: its minimum at offset 0, then its maximum.
    for (int i : writable) {
        const TestedParameter& p = parameters[i];
        // Converted once per parameter, for both block texts.
        const CCountedStringA name = ToUtf8(ParameterWords(p, i).Get());
        for (int end = 0; end < 2; ++end) {
            char what[200];
            snprintf(what, sizeof(what), "%s at its %s", name.Get(), end ? "maximum" : "minimum");
            if (!run->Block({{i, 0, end ? p.max : p.min}}, "parameters", what, step)) {
                return false;
            }
        }
    }
    return true;
}

// Random parameters to random values every interval samples, at the
// sample; returns the changes made, -1 with the step failed.
int ChangeEvery(CTestedInstance* instance, const std::vector<int>& writable, int interval,
                std::mt19937* random, CChangingRun* run, CCheckStep* step) {
    const std::vector<TestedParameter>& parameters = instance->Parameters();
    int made = 0;
    for (int b = 0; b < kBlocksPerInterval; ++b) {
        std::vector<ParameterChange> changes;
        // Samples are counted across the five blocks, so changes keep their spacing over block
        // edges.
        const int start = b * kFrames;
        // Rounds start up to the next multiple of interval. With 1000, block 0 (samples 0 to 479)
        // gets a change at 0, block 1 (480 to 959) none, and block 2 (960 to 1439) one at offset
        // 40.
        for (int at = (start + interval - 1) / interval * interval; at < start + kFrames;
             at += interval) {
            // Picks may repeat, and two changes in one block may hit the same parameter.
            const int i = writable[(*random)() % writable.size()];
            changes.push_back({i, at - start, RandomValue(parameters[i], random)});
        }
        char what[200];
        // A block with no change still runs, and its name says so.
        if (changes.empty()) {
            snprintf(what, sizeof(what), "changes every %d samples, none in this block", interval);
        } else {
            const ParameterChange& last = changes.back();
            snprintf(what, sizeof(what), "changes every %d samples, the last %s to %g", interval,
                     ToUtf8(ParameterWords(parameters[last.parameter], last.parameter).Get()).Get(),
                     last.value);
        }
        made += static_cast<int>(changes.size());
        if (!run->Block(std::move(changes), "parameters", what, step)) {
            return -1;
        }
    }
    // Over the five blocks' 2400 samples, this makes 3 changes every 1000, 24 every 100 and 240
    // every 10.
    return made;
}

}  // namespace

void TestParameters(const CheckPlan& plan, OpenTestedInstance open, void* context) {
    CCheckStep step("parameters");
    std::unique_ptr<CTestedInstance> instance = OpenForTest(open, context, &step);
    if (!instance) {
        return;
    }
    const std::vector<TestedParameter>& parameters = instance->Parameters();
    // A plug-in with no parameters is skipped before anything is prepared.
    if (parameters.empty()) {
        step.Skip(Format(L"it has no parameters"));
        return;
    }
    if (!FactsHold(parameters, &step)) {
        return;
    }
    // One seed drives both the text values and the changes, so a failure repeats with the same
    // seed.
    std::mt19937 random(plan.seed);
    AnnounceCheckCall("parameters: values and texts");
    // Defaults are read before any value is set, since a change would move them.
    CheckDefaults(instance.get());
    const TextCounts texts = CheckTexts(instance.get(), &random);
    const std::vector<int> writable = Writable(parameters, kMostSweptParameters);
    // With every parameter read-only, only the text results are noted and nothing is processed.
    if (writable.empty()) {
        step.Note(Format(L"%i parameters, every one read-only; %i values shown as text",
                         static_cast<int>(parameters.size()), texts.shown));
        return;
    }
    if (!PrepareForTest(instance.get(), kRate, kFrames, &step)) {
        return;
    }
    // Numbered, so each block's crash path names its change and its block.
    CChangingRun run(instance.get(), plan.seed, true);
    if (!run.Placed(&step)) {
        return;
    }
    AnnounceCheckCall("parameters: process");
    if (!SweepEnds(instance.get(), writable, &run, &step)) {
        return;
    }
    int changes = 0;
    // The intervals share one run, so block numbers carry on from the sweep.
    for (int interval : kChangeIntervals) {
        const int made = ChangeEvery(instance.get(), writable, interval, &random, &run, &step);
        if (made < 0) {
            return;
        }
        changes += made;
    }
    step.Note(
        Format(L"%i parameters with sound facts; %i values shown as text and %i read back; "
               L"%i swept to both ends while processing; %i changes at their samples, "
               L"every 1000, 100 and 10 samples; seed %u",
               static_cast<int>(parameters.size()), texts.shown, texts.readBack,
               static_cast<int>(writable.size()), changes, plan.seed));
}

namespace {

// The second thread's share: edits, each followed by a read, until told to stop.
struct Editor {
    CTestedInstance* instance;
    std::vector<int> writable;
    uint32_t seed;
    std::atomic<bool> stop{false};
    std::atomic<int> edits{0};
    // Cleared when the format offers no edit from a window; the thread then returns at once.
    bool offered = true;
};

void EditUntilStopped(void* context) {
    auto* editor = static_cast<Editor*>(context);
    // The xor gives this thread a stream of its own from the seed, apart from the processing
    // thread's.
    std::mt19937 random(editor->seed ^ 0xED17u);
    const std::vector<TestedParameter>& parameters = editor->instance->Parameters();
    while (!editor->stop.load()) {
        const int i = editor->writable[random() % editor->writable.size()];
        if (!editor->instance->TouchFromWindow(i, RandomValue(parameters[i], &random))) {
            editor->offered = false;
            return;
        }
        // Each edit is followed by a read, so reads as well as writes race the processing thread;
        // the read's result is not checked.
        double value = 0.0;
        editor->instance->ReadParameter(i, &value);
        // Counted only after both calls have returned.
        editor->edits.fetch_add(1);
    }
}

DWORD WINAPI EditorThread(void* context) {
    // A fault here is the plug-in's as much as on the scan thread: the guard
    // hands it to the crash path before any filter the plug-in installed.
    CallWithCrashGuard(EditUntilStopped, context);
    return 0;
}

}  // namespace

void TestParameterThread(const CheckPlan& plan, OpenTestedInstance open, void* context) {
    CCheckStep step("parameter-thread");
    std::unique_ptr<CTestedInstance> instance = OpenForTest(open, context, &step);
    if (!instance) {
        return;
    }
    // writable is filled here, before the thread starts, and the thread only reads it.
    Editor editor{instance.get(), Writable(instance->Parameters(), kMostSweptParameters),
                  plan.seed};
    if (editor.writable.empty()) {
        step.Skip(Format(L"it has no parameters a host sets"));
        return;
    }
    if (!PrepareForTest(instance.get(), kRate, kFrames, &step)) {
        return;
    }
    // Unnumbered, since an edit from the other thread may crash in any block.
    CChangingRun run(instance.get(), plan.seed, false);
    if (!run.Placed(&step)) {
        return;
    }
    AnnounceCheckCall("parameter-thread: process while another thread edits");
    HANDLE thread = CreateThread(nullptr, 0, EditorThread, &editor, 0, nullptr);
    if (!thread) {
        step.Skip(Format(L"no second thread could be started (error %lu)", GetLastError()));
        return;
    }
    std::mt19937 random(plan.seed);
    const std::vector<TestedParameter>& parameters = instance->Parameters();
    int blocks = 0;
    bool sound = true;
    // The loop ends on bad output, at 2000 blocks, once both 200 blocks and 500 edits are reached,
    // or when the editor thread has already returned, as it does when edits are not offered.
    while (sound && blocks < kMostThreadBlocks &&
           (blocks < kLeastThreadBlocks || editor.edits.load() < kLeastThreadEdits) &&
           WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
        // Each block carries one change at a random sample, on top of the other thread's edits.
        const int i = editor.writable[random() % editor.writable.size()];
        sound = run.Block(
            {{i, static_cast<int>(random() % kFrames), RandomValue(parameters[i], &random)}},
            "parameter-thread", "edits from another thread", &step);
        ++blocks;
    }
    // stop is read only between edits, so an edit that never returns keeps the thread from ending.
    editor.stop = true;
    if (WaitForSingleObject(thread, kEditReturnMs) == WAIT_TIMEOUT) {
        // The thread is stuck inside the plug-in: no further call may
        // touch the instance, which is left as it is.
        instance.release();
        LogWarn(L"A parameter edit from another thread never returned%s\n", wire::kNewServerNextW);
        step.Fail(
            Format(L"An edit of its parameters from another thread did not return within "
                   L"%lu s while it processed: a deadlock, which freezes a host's window "
                   L"or its audio",
                   kEditReturnMs / 1000));
        return;
    }
    CloseHandle(thread);
    // Bad output has already failed the step inside Block.
    if (!sound) {
        return;
    }
    // Checked after the thread is joined: a format without window edits is skipped, however many
    // blocks ran.
    if (!editor.offered) {
        step.Skip(Format(L"its format gives no edit outside processing"));
        return;
    }
    step.Note(
        Format(L"%i blocks processed, with changes of their own, while another thread made "
               L"%i edits; seed %u",
               blocks, editor.edits.load(), plan.seed));
}
