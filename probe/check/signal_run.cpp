#include "probe/check/signal_run.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "foundation/text.h"
#include "probe/check/check_step.h"

namespace {

constexpr int kSilentBlocksBefore = 4;
constexpr int kNoiseBlocks = 4;
constexpr int kNoteOffNoiseBlock = 2;  // of the noise blocks, from 0
// Up to four seconds of silence after the burst for the output to die away.
constexpr int kMostTailBlocks = 4 * kCheckSampleRate / kCheckBlockFrames;
// Half a second of quiet ends it: a delay's echo or a reverb's late sound
// may come after a short pause, and a tail cut there would be measured short.
constexpr int kQuietBlocksToEnd =
    (kCheckSampleRate / 2 + kCheckBlockFrames - 1) / kCheckBlockFrames;
// Silence that takes this much longer after a burst than before it is a
// denormal storm (and costs a host's real-time thread).
constexpr double kDenormalSlowdown = 10.0;
// Below this a block's time is too short to tell a storm from noise.
constexpr double kShortestStormBlock = 0.0002;
constexpr uint32_t kNoiseSeed = 0x5653AA17;

BlockMeasure RunBlock(const BlockCall& call, TestSignal signal, uint32_t* seed, NoteChange note,
                      SignalRunFindings* found, double* seconds) {
    const int block = ++found->blocks;
    BlockMeasure measure = call(signal, seed, note, block, seconds);
    if (measure.notFinite && found->firstNotFiniteBlock < 0) {
        found->firstNotFiniteBlock = block;
    }
    found->notFinite += measure.notFinite;
    return measure;
}

}  // namespace

const char* BlockStep(const char* call, int block) {
    static char text[64];
    snprintf(text, sizeof(text), "%s (block %d)", call, block);
    return text;
}

SignalRunFindings RunTestSignals(bool instrument, const BlockCall& call) {
    SignalRunFindings found;
    uint32_t seed = kNoiseSeed;
    double seconds = 0.0;
    for (int i = 0; i < kSilentBlocksBefore; ++i) {
        BlockMeasure measure =
            RunBlock(call, TestSignal::kSilence, &seed, NoteChange::kNone, &found, &seconds);
        found.peakBeforeInput = std::max(found.peakBeforeInput, measure.peak);
        found.silenceBefore = i == 0 ? seconds : std::min(found.silenceBefore, seconds);
    }
    const NoteChange on = instrument ? NoteChange::kOn : NoteChange::kNone;
    found.burstPeak = RunBlock(call, TestSignal::kImpulse, &seed, on, &found, &seconds).peak;
    for (int i = 0; i < kNoiseBlocks; ++i) {
        const NoteChange off =
            instrument && i == kNoteOffNoiseBlock ? NoteChange::kOff : NoteChange::kNone;
        BlockMeasure measure = RunBlock(call, TestSignal::kNoise, &seed, off, &found, &seconds);
        found.burstPeak = std::max(found.burstPeak, measure.peak);
    }
    int quiet = 0;
    // The last blocks' times: their shortest is what silence costs after the
    // burst, as the shortest before it is before; one block the machine
    // happened to slow down is no storm.
    double lastTimes[kSilentBlocksBefore] = {};
    for (int i = 0; i < kMostTailBlocks && quiet < kQuietBlocksToEnd; ++i) {
        BlockMeasure measure =
            RunBlock(call, TestSignal::kSilence, &seed, NoteChange::kNone, &found, &seconds);
        // Samples that are no numbers are warned of as such, not as sound.
        quiet = measure.peak < kSilentPeak ? quiet + 1 : 0;
        found.tailPeak = measure.peak;
        lastTimes[i % kSilentBlocksBefore] = seconds;
        if (i + 1 >= kSilentBlocksBefore) {
            found.silenceAfter = *std::min_element(lastTimes, lastTimes + kSilentBlocksBefore);
        }
        if (quiet == 0) {
            found.tailSeconds = static_cast<double>((i + 1) * kCheckBlockFrames) / kCheckSampleRate;
        }
    }
    found.fellSilent = quiet > 0;
    return found;
}

namespace {

// A tail within a block or two of the one declared is no fault: only one
// cut short by more than a tenth of a second is one a listener hears.
constexpr double kHeardCut = 0.1;

void WarnOfCutTail(const SignalRunFindings& found, const DeclaredTail& tail) {
    const bool none = tail.kind == DeclaredTail::Kind::kNone;
    const double declared = none ? 0.0 : static_cast<double>(tail.samples) / kCheckSampleRate;
    if (found.tailSeconds <= declared + kHeardCut) {
        return;
    }
    CheckWarning(none ? Format(L"It reports no tail (%s) but its output sounded for %.0f ms after "
                               L"the input stopped: a host that stops processing it then cuts "
                               L"its sound",
                               tail.call, found.tailSeconds * 1000)
                      : Format(L"It reports a tail of %I64d samples (%.0f ms, %s) but its output "
                               L"sounded for %.0f ms after the input stopped: a host that "
                               L"trusts it cuts its sound",
                               static_cast<long long>(tail.samples), declared * 1000, tail.call,
                               found.tailSeconds * 1000));
}

}  // namespace

CCountedStringW JudgeSignalRun(const SignalRunFindings& found, const DeclaredTail& tail) {
    using Kind = DeclaredTail::Kind;
    const double line = Decibels(kSilentPeak);
    const int seconds = kMostTailBlocks * kCheckBlockFrames / kCheckSampleRate;
    // Sound before any input came is the plug-in's own by design (a
    // generator): its going on is no tail, unless it declared one that ends.
    const bool generator = found.peakBeforeInput >= kSilentPeak;
    CCountedStringW note;
    if (found.notFinite > 0) {
        CheckWarning(Format(L"Its output held %i NaN or infinite samples, the first in block %i",
                            found.notFinite, found.firstNotFiniteBlock));
    }
    if (generator) {
        note = Format(L"; it sounds with no input (%.0f dB before the input began)",
                      Decibels(found.peakBeforeInput));
    }
    if (!found.fellSilent && tail.kind == Kind::kEndless) {
        note = Format(
            L"%s; it declares an endless tail (%s) and still sounded at %.0f dB after "
            L"%i s of silence",
            note.Get() ? note.Get() : L"", tail.call, Decibels(found.tailPeak), seconds);
    } else if (!found.fellSilent && !(generator && tail.kind != Kind::kSamples)) {
        CheckWarning(
            Format(L"Its output never fell below %.0f dB, the check's line for silence, "
                   L"in %i s of silence after the input stopped (%.0f dB at the end)",
                   line, seconds, Decibels(found.tailPeak)));
    } else if (found.fellSilent && !generator &&
               (tail.kind == Kind::kNone || tail.kind == Kind::kSamples)) {
        WarnOfCutTail(found, tail);
    }
    if (found.silenceBefore > 0 && found.silenceAfter > kDenormalSlowdown * found.silenceBefore &&
        found.silenceAfter > kShortestStormBlock) {
        CheckWarning(
            Format(L"Processing silence after a burst took %.0f times as long as before "
                   L"it (%.2f ms a block): a denormal storm",
                   found.silenceAfter / found.silenceBefore, found.silenceAfter * 1000));
    }
    return note;
}
