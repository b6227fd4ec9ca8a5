// The run of signals every format's first-use check feeds a plug-in, block
// by block, and the warnings its output gives: four blocks of silence, an
// impulse (with a note on for an instrument), four of noise (the note off
// before the third), then silence until half a second in a row is quiet or
// four seconds have passed. The format's code makes each block's call.
#pragma once

#include <cstdint>
#include <functional>

#include "probe/check/check_step.h"
#include "probe/check/signal_check.h"

constexpr int32_t kCheckSampleRate = 48000;
constexpr int32_t kCheckBlockFrames = 512;

enum class NoteChange { kNone, kOn, kOff };

// One block (numbered from 1): the inputs filled with the signal (noise
// continuing from *seed), the note change sent, the plug-in called; its
// output measured, and *seconds the call itself took.
using BlockCall = std::function<BlockMeasure(TestSignal signal, uint32_t* seed, NoteChange note,
                                             int block, double* seconds)>;

// The one line for silence every finding is measured against.
constexpr float kSilentPeak = 1e-4f;  // -80 dB

struct SignalRunFindings {
    int blocks = 0;
    int notFinite = 0;
    int firstNotFiniteBlock = -1;
    float peakBeforeInput = 0.0f;  // over the silence before the burst
    float burstPeak = 0.0f;
    float tailPeak = 0.0f;  // the last block's
    // Below the line for silence when the run ended (after half a second
    // in a row below it, or at four seconds).
    bool fellSilent = false;
    // How long the output still sounded (above the line) after the input
    // stopped: the tail a host must keep processing to keep its sound.
    double tailSeconds = 0.0;
    double silenceBefore = 0.0;  // seconds a block, before the burst
    double silenceAfter = 0.0;   // the same, over the last blocks of the tail
};

SignalRunFindings RunTestSignals(bool instrument, const BlockCall& call);

// "process (block 12)": the step a crash in that block's call is charged to.
// The text lives until the next call.
const char* BlockStep(const char* call, int block);

// What a plug-in says of its tail, and the call it said it in, in its
// format's words ("effGetTailSize").
struct DeclaredTail {
    enum class Kind { kUnsaid, kNone, kSamples, kEndless };
    Kind kind = Kind::kUnsaid;
    int64_t samples = 0;
    const wchar_t* call = L"";
};

// The run judged against the line for silence and the tail the plug-in
// declared (left unsaid for an instrument: hosts keep an instrument's track
// running, its release is no claim). Warnings for what a host would suffer:
// samples that are no numbers, output still above the line at the end,
// silence that took far longer after the burst than before it, a declared
// tail far shorter than the one sounded. What is no fault, an endless tail
// it declared or sound it makes with no input, comes back as words for the
// step's note ("; ..."), empty when there is none.
CCountedStringW JudgeSignalRun(const SignalRunFindings& found, const DeclaredTail& tail);
