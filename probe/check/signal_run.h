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

struct SignalRunFindings {
    int blocks = 0;
    int notFinite = 0;
    int firstNotFiniteBlock = -1;
    float burstPeak = 0.0f;
    float tailPeak = 0.0f;
    bool fellSilent = false;
    // How long the output still sounded (above -80 dB) after the input
    // stopped: the tail a host must keep processing to keep its sound.
    double tailSeconds = 0.0;
    double silenceBefore = 0.0;  // seconds a block, before the burst
    double silenceAfter = 0.0;   // the same, over the last blocks of the tail
};

SignalRunFindings RunTestSignals(bool instrument, const BlockCall& call);

// "process (block 12)": the step a crash in that block's call is charged to.
// The text lives until the next call.
const char* BlockStep(const char* call, int block);

// Check warnings for samples that are no numbers, output that never fell
// silent, and silence that took far longer after the burst than before it.
void WarnOfSignalRun(const SignalRunFindings& found);

// A warning when the tail an effect reports (in samples; reportsNone: it
// says it has none) is far shorter than the one it sounded: a host that
// trusts it stops processing too soon and cuts the sound. (Hosts keep an
// instrument's track running: its release is no such claim.) call names the
// report in the format's words ("effGetTailSize").
void WarnOfReportedTail(const SignalRunFindings& found, bool reportsNone, int64_t samples,
                        const wchar_t* call);
