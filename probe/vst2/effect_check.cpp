/*
 * Takes a VST 2 effect through a host's first use: create, open, setup, mains on, start, test
 * signals, optional 64-bit blocks, stop, mains off, a state round trip, the editor, close, then
 * the deeper tests. Each stage runs in a scoped CCheckStep, so what happens in it is charged to
 * that step. SetCheckingHost is switched on at the start and switched off again on both the early
 * return and the end. The block buffers are made once and shared by the float and 64-bit passes.
 */
#include "probe/vst2/effect_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "channel/message_pump.h"
#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/check/parameter_drift.h"
#include "probe/check/editor_frame.h"
#include "probe/check/signal_check.h"
#include "probe/check/signal_run.h"
#include "probe/memory_check.h"
#include "probe/plugin_call.h"
#include "probe/vst2/effect_calls.h"
#include "probe/vst2/effect_probe.h"
#include "probe/vst2/effect_tests.h"
#include "probe/vst2/host_callback.h"

namespace {

constexpr int32_t kSampleRate = kCheckSampleRate;
constexpr int32_t kBlockFrames = kCheckBlockFrames;
// A larger count is clamped in the buffers, and a larger declared count makes the process step
// skip.
constexpr int kMostChannels = 64;
constexpr int kEditorIdles = 10;
// Three 64-bit blocks are sent, and only block 2 carries input.
constexpr int kDoubleBlocks = 3;

// Buffers for one block, as many channels as the effect has on either side.
class CBlockBuffers {
  public:
    // Float and double channels share one layout: channel c starts at c*kBlockFrames, inputs
    // first. So with 2 inputs and 2 outputs, Out()[1] is channel 3, at 3*kBlockFrames.
    CBlockBuffers(int inputs, int outputs)
        : inputs_(Clamp(inputs)),
          outputs_(Clamp(outputs)),
          samples_(static_cast<size_t>(inputs_ + outputs_) * kBlockFrames),
          doubles_(samples_.size()) {
        for (int c = 0; c < inputs_ + outputs_; ++c) {
            float* channel = samples_.data() + static_cast<size_t>(c) * kBlockFrames;
            (c < inputs_ ? in_ : out_).push_back(channel);
            double* wide = doubles_.data() + static_cast<size_t>(c) * kBlockFrames;
            (c < inputs_ ? inDouble_ : outDouble_).push_back(wide);
        }
        in_.push_back(nullptr);  // never an empty vector's data()
        out_.push_back(nullptr);
        inDouble_.push_back(nullptr);
        outDouble_.push_back(nullptr);
    }
    float** In() { return in_.data(); }
    float** Out() { return out_.data(); }
    double** InDouble() { return inDouble_.data(); }
    double** OutDouble() { return outDouble_.data(); }
    int Inputs() const { return inputs_; }
    int Outputs() const { return outputs_; }

  private:
    // A negative count from the effect becomes 0, so a bad header cannot size the arrays negative.
    static int Clamp(int n) { return n < 0 ? 0 : n > kMostChannels ? kMostChannels : n; }
    int inputs_, outputs_;
    std::vector<float> samples_;
    std::vector<double> doubles_;
    std::vector<float*> in_, out_;
    std::vector<double*> inDouble_, outDouble_;
};

// Sends middle C (60) at velocity 100 for on, or 0 for off, with status 0x90 or 0x80 on channel 1.
// It goes as a one-event list, and the step is tagged with the block number.
void SendNote(AEffect* effect, int block, bool on) {
    VstMidiEvent note = {};
    note.type = kVstMidiType;
    note.byteSize = sizeof(note);
    note.midiData[0] = static_cast<char>(on ? 0x90 : 0x80);
    note.midiData[1] = 60;
    note.midiData[2] = on ? 100 : 0;
    VstEventList<1> events = {1, 0, {&note}};
    Dispatch(effect, BlockStep("effProcessEvents", block), effProcessEvents, 0, 0, &events);
}

// For each block the runner asks for, the inputs are filled with the signal and the outputs are
// cleared to silence, so leftovers are not measured. Any note change is sent before processing,
// and only the process call is timed. Host time then moves on by one block.
SignalRunFindings ProcessSignals(AEffect* effect, CBlockBuffers* buffers, bool instrument) {
    return RunTestSignals(instrument, [&](TestSignal signal, uint32_t* seed, NoteChange note,
                                          int block, double* seconds) {
        FillSignal(signal, buffers->In(), buffers->Inputs(), kBlockFrames, seed);
        FillSignal(TestSignal::kSilence, buffers->Out(), buffers->Outputs(), kBlockFrames, seed);
        if (note != NoteChange::kNone) {
            SendNote(effect, block, note == NoteChange::kOn);
        }
        const double start = CheckSeconds();
        CallPlugin(BlockStep("processReplacing", block), [&] {
            effect->processReplacing(effect, buffers->In(), buffers->Out(), kBlockFrames);
        });
        AdvanceHostTime(kBlockFrames);
        *seconds = CheckSeconds() - start;
        return MeasureBlock(buffers->Out(), buffers->Outputs(), kBlockFrames);
    });
}

void CheckDoubleProcessing(AEffect* effect, CBlockBuffers* buffers) {
    if (!(effect->flags & effFlagsCanDoubleReplacing) || !effect->processDoubleReplacing) {
        return;
    }
    CCheckStep step("processDoubleReplacing");
    int notFinite = 0;
    // Blocks 1 and 3 are silent and block 2 holds a unit impulse at frame 0, so the output shows
    // both a response and its decay.
    for (int block = 1; block <= kDoubleBlocks; ++block) {
        for (int c = 0; c < buffers->Inputs(); ++c) {
            for (int i = 0; i < kBlockFrames; ++i) {
                buffers->InDouble()[c][i] = block == 2 && i == 0 ? 1.0 : 0.0;
            }
        }
        CallPlugin(BlockStep("processDoubleReplacing", block), [&] {
            effect->processDoubleReplacing(effect, buffers->InDouble(), buffers->OutDouble(),
                                           kBlockFrames);
        });
        AdvanceHostTime(kBlockFrames);
        for (int c = 0; c < buffers->Outputs(); ++c) {
            for (int i = 0; i < kBlockFrames; ++i) {
                // Bad samples are counted over every channel and all three blocks, not stopped at
                // the first, so one warning gives the total.
                notFinite += std::isfinite(buffers->OutDouble()[c][i]) ? 0 : 1;
            }
        }
    }
    if (notFinite > 0) {
        CheckWarning(Format(L"Its 64-bit output held %i NaN or infinite samples", notFinite));
    }
}

// effGetTailSize's answer: 0 says nothing, 1 no tail, the largest 32-bit
// number an endless one, anything else its samples. An instrument's tail
// is its release, which hosts keep running: only an endless one is a claim.
DeclaredTail DeclaredTailOf(VstIntPtr tail, bool instrument) {
    DeclaredTail declared;
    declared.call = L"effGetTailSize";
    // Endless is tested first so it holds for instruments too. An instrument answering 4410 reads
    // as unsaid, while an effect answering 4410 reads as 4410 samples.
    if (tail >= kEndlessTailSize) {
        declared.kind = DeclaredTail::Kind::kEndless;
    } else if (instrument || tail <= 0) {
        declared.kind = DeclaredTail::Kind::kUnsaid;
    } else if (tail == 1) {
        declared.kind = DeclaredTail::Kind::kNone;
    } else {
        declared.kind = DeclaredTail::Kind::kSamples;
        declared.samples = static_cast<int64_t>(tail);
    }
    return declared;
}

// What a project keeps of the effect: its chunk when it says it keeps its
// programs as one, else its parameters.
struct SavedState {
    // Set from effFlagsProgramChunks. When it is true only bytes is filled, otherwise only
    // parameters.
    bool chunk = false;
    std::vector<char> bytes;
    std::vector<float> parameters;
};

SavedState SaveState(AEffect* effect) {
    SavedState state;
    state.chunk = (effect->flags & effFlagsProgramChunks) != 0;
    if (state.chunk) {
        void* data = nullptr;
        VstIntPtr size = Dispatch(effect, "effGetChunk", effGetChunk, 0, 0, &data);
        // The chunk is copied only when its size is above 0 and below 256 MiB. The copy runs under
        // CallPlugin because it reads the effect's memory.
        if (data && size > 0 && size < (256 << 20)) {
            const char* bytes = static_cast<const char*>(data);
            CallPlugin("effGetChunk (its data)", [&] { state.bytes.assign(bytes, bytes + size); });
        }
        return state;
    }
    // A negative numParams reads as none and more than 100000 are cut off, which bounds the loop
    // and the vector.
    const int count = effect->numParams < 0 ? 0 : std::min(effect->numParams, 100000);
    // Without getParameter the list stays empty, which CheckState takes as no state.
    for (int i = 0; i < count && effect->getParameter; ++i) {
        float value = 0.0f;
        CallPlugin("getParameter", [&] { value = effect->getParameter(effect, i); });
        state.parameters.push_back(value);
    }
    return state;
}

void RestoreState(AEffect* effect, SavedState* state) {
    if (state->chunk) {
        // An effect that flagged chunks but gave no data is handed a chunk of size 0.
        Dispatch(effect, "effSetChunk", effSetChunk, 0, static_cast<VstIntPtr>(state->bytes.size()),
                 state->bytes.data());
        return;
    }
    for (size_t i = 0; i < state->parameters.size() && effect->setParameter; ++i) {
        CallPlugin("setParameter", [&] {
            effect->setParameter(effect, static_cast<int32_t>(i), state->parameters[i]);
        });
    }
}

void CloseQuietly(AEffect* effect) {
    Dispatch(effect, "effClose", effClose);
}

// A difference in words: the parameter furthest off by name, and by how much.
CCountedStringW DriftWords(AEffect* effect, const ParameterDrift& drift) {
    // The name is asked of the original effect, because the fresh one is already closed.
    CCountedStringW name = QueryEffectText(effect, effGetParamName, drift.worst);
    return Format(
        L"Its state read back different after it was restored into a new instance: "
        L"%i of %i parameters off by more than %.2f, the most %s (parameter %i: %.3f "
        L"saved, %.3f read back)",
        drift.differ, drift.compared, kParameterTolerance, name.IsEmpty() ? L"unnamed" : name.Get(),
        drift.worst, drift.saved, drift.readBack);
}

void CheckState(HMODULE module, int32_t shellId, AEffect* effect) {
    CCheckStep step("state");
    SavedState saved = SaveState(effect);
    if (!saved.chunk && saved.parameters.empty()) {
        step.Skip(Format(L"it keeps no state (no chunk and no parameters)"));
        return;
    }
    // Read twice: what moves on its own (a meter) says nothing of the state.
    const SavedState savedAgain = SaveState(effect);
    CCountedStringW why;
    // The second instance comes from the same entry point and shell id, so a shell member is
    // compared with itself.
    AEffect* fresh = CreateEffect(module, shellId, &why);
    if (!fresh) {
        step.Fail(why);
        return;
    }
    Dispatch(fresh, "effOpen (for the state)", effOpen);
    RestoreState(fresh, &saved);
    SavedState read = SaveState(fresh);
    // The fresh instance only gets effOpen, the restore and the read-back before it is closed; it
    // is never set up or processed.
    CloseQuietly(fresh);
    if (saved.chunk) {
        step.Note(Format(L"a chunk of %i bytes", static_cast<int>(saved.bytes.size())));
        // Chunks are compared byte for byte with no tolerance. Parameters instead go through
        // CompareParameters.
        if (read.bytes != saved.bytes) {
            CheckWarning(
                Format(L"Its state read back different after it was restored into a "
                       L"new instance (%i of %i bytes)",
                       static_cast<int>(read.bytes.size()), static_cast<int>(saved.bytes.size())));
        }
        return;
    }
    // The second reading of the original is passed as well, so drift.moving can be reported beside
    // drift.differ.
    const ParameterDrift drift =
        CompareParameters(saved.parameters, savedAgain.parameters, read.parameters);
    step.Note(drift.moving > 0
                  ? Format(L"%i parameters, %i of them moving on their own",
                           static_cast<int>(saved.parameters.size()), drift.moving)
                  : Format(L"%i parameters", static_cast<int>(saved.parameters.size())));
    if (drift.differ > 0) {
        CheckWarning(DriftWords(effect, drift));
    }
}

void CheckEditor(AEffect* effect) {
    if (!(effect->flags & effFlagsHasEditor)) {
        SkipCheckStep("editor", L"it has no editor");
        return;
    }
    CCheckStep step("editor");
    HWND frame = CreateEditorFrame();
    if (!frame) {
        step.Fail(Format(L"No window for the editor, err=%lu", GetLastError()));
        return;
    }
    // Hosts ask the size before the editor opens and again after: many
    // editors know theirs only once open.
    ERect* rect = nullptr;
    Dispatch(effect, "effEditGetRect", effEditGetRect, 0, 0, &rect);
    VstIntPtr opened = Dispatch(effect, "effEditOpen", effEditOpen, 0, 0, frame);
    Dispatch(effect, "effEditGetRect (after effEditOpen)", effEditGetRect, 0, 0, &rect);
    ERect size = {};
    // The rectangle pointer comes from the effect, so it is read only after IsMemory finds it
    // readable. Otherwise the frame is not fitted and 0x0 is noted.
    if (rect && IsMemory(rect, sizeof(ERect), kReadable)) {
        size = *rect;
        FitEditorFrame(frame, size.right - size.left, size.bottom - size.top);
    }
    // Ten rounds of pumping and effEditIdle, 10 ms apart, give the editor about 100 ms before
    // PictureEditor runs.
    for (int i = 0; i < kEditorIdles; ++i) {
        CallPlugin("effEditOpen (its window's messages)", [] { PumpMessages(); });
        Dispatch(effect, "effEditIdle", effEditIdle);
        Sleep(10);
    }
    const CCountedStringW noPicture = PictureEditor(frame, &step);
    // effEditClose comes before DestroyWindow, so the editor closes while its parent frame still
    // exists. The pump after it runs the close messages under CallPlugin.
    Dispatch(effect, "effEditClose", effEditClose);
    CallPlugin("effEditClose (its window's messages)", [] { PumpMessages(); });
    DestroyWindow(frame);
    step.Note(Format(L"%ix%i%s%s", size.right - size.left, size.bottom - size.top,
                     opened ? L"" : L", effEditOpen answered 0",
                     noPicture.Get() ? noPicture.Get() : L""));
}

}  // namespace

// Uses the check's fixed sample rate and block size. 44100 is handed back when the checking host
// is switched off.
void CheckEffectFirstUse(HMODULE module, int32_t shellId, const CheckPlan& plan) {
    SetCheckingHost(true, kSampleRate);
    CCountedStringW why;
    AEffect* effect = nullptr;
    {
        // The brace ends the step before the null test below, so a failed create is recorded as
        // its own step.
        CCheckStep step("create");
        effect = CreateEffect(module, shellId, &why);
        if (!effect) {
            step.Fail(why);
        }
    }
    // Without an effect, the checking host is switched off and RunEffectTests is never reached.
    if (!effect) {
        SetCheckingHost(false, 44100);
        return;
    }
    {
        CCheckStep step("effOpen");
        Dispatch(effect, "effOpen", effOpen);
    }
    VstIntPtr tail = 0;  // effGetTailSize: 0 not said, 1 none, else samples
    {
        CCheckStep step("setup");
        Dispatch(effect, "effSetSampleRate", effSetSampleRate, 0, 0, nullptr,
                 static_cast<float>(kSampleRate));
        Dispatch(effect, "effSetBlockSize", effSetBlockSize, 0, kBlockFrames);
        tail = Dispatch(effect, "effGetTailSize", effGetTailSize);
        // The tail text may come from a temporary Format, whose buffer lasts until the outer
        // Format has run.
        step.Note(Format(L"%i Hz, %i samples a block; latency %i samples; tail %s", kSampleRate,
                         kBlockFrames, effect->initialDelay,
                         tail == 0   ? L"not said"
                         : tail == 1 ? L"none"
                         : tail >= kEndlessTailSize
                             ? L"endless"
                             : Format(L"%I64d samples", static_cast<int64_t>(tail)).Get()));
    }
    {
        CCheckStep step("effMainsChanged (on)");
        Dispatch(effect, "effMainsChanged (on)", effMainsChanged, 0, 1);
    }
    {
        CCheckStep step("effStartProcess");
        Dispatch(effect, "effStartProcess", effStartProcess);
    }
    // Counts are clamped here, which is why laidOut tests the declared counts separately.
    CBlockBuffers buffers(effect->numInputs, effect->numOutputs);
    // VST 2 gives no channel count with a call: a plug-in reads as many as it
    // says it has, and a list of ours shorter than that would be our fault.
    const bool laidOut = effect->numInputs <= kMostChannels && effect->numOutputs <= kMostChannels;
    if (!effect->processReplacing) {
        SkipCheckStep("process", L"it has no processReplacing");
    } else if (!laidOut) {
        SkipCheckStep("process", Format(L"it has %i inputs and %i outputs; the check lays out at "
                                        L"most %i a side",
                                        effect->numInputs, effect->numOutputs, kMostChannels)
                                     .Get());
    } else {
        CCheckStep step("process");
        const bool instrument = (effect->flags & effFlagsIsSynth) != 0;
        SignalRunFindings found = ProcessSignals(effect, &buffers, instrument);
        const CCountedStringW judged = JudgeSignalRun(found, DeclaredTailOf(tail, instrument));
        step.Note(
            Format(L"%i blocks; peak %.0f dB during the burst%s; sounded %.0f ms after the "
                   L"input stopped%s",
                   found.blocks, Decibels(found.burstPeak), instrument ? L", a note played" : L"",
                   found.tailSeconds * 1000, judged.Get() ? judged.Get() : L""));
    }
    // The 64-bit pass needs only laid-out buffers, not processReplacing, so it can run where the
    // float step was skipped.
    if (laidOut) {
        CheckDoubleProcessing(effect, &buffers);
    }
    {
        CCheckStep step("effStopProcess");
        Dispatch(effect, "effStopProcess", effStopProcess);
    }
    {
        CCheckStep step("effMainsChanged (off)");
        Dispatch(effect, "effMainsChanged (off)", effMainsChanged, 0, 0);
    }
    // State and editor run after stop and mains off, each opening its own step.
    CheckState(module, shellId, effect);
    CheckEditor(effect);
    {
        CCheckStep step("effClose");
        CloseQuietly(effect);
    }
    // RunEffectTests starts only after this effect is closed and the checking host is switched
    // off.
    SetCheckingHost(false, 44100);
    RunEffectTests(module, shellId, plan);
}
