/*
 * Runs the audio half of a VST 3 component's first-use check. ReadVst3BusLayout queries the bus
 * counts and infos once into a Vst3BusLayout, and every later call reuses it for arrangements, bus
 * activation and buffer shapes. PrepareVst3Processing makes the host's setup calls in their
 * required order; both the "setup" step and the deeper tests use it, the tests with their own
 * rate, block size and sample size. CheckVst3Processing then classifies the declared tail, drives
 * the shared test-signal run through process one block at a time, and reports what the output
 * measurements and the error answers showed.
 */
#include "probe/vst3/audio_process_check.h"

#include <algorithm>

#include "foundation/text.h"
#include "probe/check/signal_check.h"
#include "probe/check/signal_run.h"
#include "probe/vst3/check_call.h"
#include "probe/vst3/plugin_object.h"
#include "probe/vst3/process_data.h"

namespace {

using namespace vst3;

// More than any real plug-in has; past these the check stops counting, so
// a nonsense answer cannot make it allocate without end.
constexpr int32 kMostBuses = 64;
constexpr int32 kMostChannels = 64;
// A bus whose getBusInfo fails is taken as this many channels.
constexpr int32 kUndescribedBusChannels = 2;

// A negative count becomes 0 and anything above kMostBuses becomes 64, so the vectors built from
// it stay bounded.
int32 BusCount(IComponent* component, int32 type, int32 direction) {
    int32 count = 0;
    CheckCall("IComponent::getBusCount", [&] { count = component->getBusCount(type, direction); });
    return std::clamp(count, 0, kMostBuses);
}

// Appends one entry per bus to both vectors, so channels and main stay aligned with the plug-in's
// bus indices. A described bus keeps its clamped channel count and its own main flag. An
// undescribed bus becomes a 2-channel bus that counts as main only at index 0.
void ReadAudioBuses(IComponent* component, int32 direction, std::vector<int32>* channels,
                    std::vector<bool>* main) {
    const int32 count = BusCount(component, kAudio, direction);
    for (int32 i = 0; i < count; ++i) {
        // The plug-in fills this record; after a failed answer its contents are not read.
        BusInfo* bus = PluginRoom<BusInfo>();
        tresult answer = kResultFalse;
        CheckCall("IComponent::getBusInfo",
                  [&] { answer = component->getBusInfo(kAudio, direction, i, *bus); });
        const bool described = answer == kResultOk;
        channels->push_back(described ? std::clamp(bus->channelCount, 0, kMostChannels)
                                      : kUndescribedBusChannels);
        main->push_back(described ? bus->busType == kMainBus : i == 0);
    }
}

// A bitmask of the lowest n speaker positions: 2 channels give 0b11, 5 give 0b11111, and 0 gives
// 0. From 64 on, all bits are set instead, because a shift by 64 or more bits is not defined.
SpeakerArrangement ArrangementOf(int32 channels) {
    if (channels == 1) {
        return kSpeakerMono;
    }
    return channels >= 64 ? ~SpeakerArrangement{0} : (SpeakerArrangement{1} << channels) - 1;
}

// One arrangement per bus in bus order, plus a trailing 0; callers pass size() - 1 as the count,
// so that extra entry is never counted.
std::vector<SpeakerArrangement> Arrangements(const std::vector<int32>& buses) {
    std::vector<SpeakerArrangement> arrangements;
    for (int32 channels : buses) {
        arrangements.push_back(ArrangementOf(channels));
    }
    arrangements.push_back(0);  // never an empty vector's data()
    return arrangements;
}

// "2+1": each bus's channels; "none" without a bus.
CCountedStringW ChannelWords(const std::vector<int32>& buses) {
    CCountedStringW words;
    for (int32 channels : buses) {
        // Each pass rebuilds the text from the previous one, with "+" added only once words is
        // non-empty, so {2, 1} gives "2" and then "2+1".
        words = Format(L"%s%s%i", words.Get() ? words.Get() : L"", words.IsEmpty() ? L"" : L"+",
                       channels);
    }
    return words.IsEmpty() ? Format(L"none") : words;
}

// Activates only buses flagged main, plus the first event input when there is any; other audio
// buses are left as they are.
void ActivateMainBuses(IComponent* component, const Vst3BusLayout& layout) {
    auto activate = [&](int32 type, int32 direction, int32 index) {
        CheckCall("IComponent::activateBus",
                  [&] { component->activateBus(type, direction, index, 1); });
    };
    for (size_t i = 0; i < layout.mainInputs.size(); ++i) {
        if (layout.mainInputs[i]) {
            activate(kAudio, kInput, static_cast<int32>(i));
        }
    }
    for (size_t i = 0; i < layout.mainOutputs.size(); ++i) {
        if (layout.mainOutputs[i]) {
            activate(kAudio, kOutput, static_cast<int32>(i));
        }
    }
    if (layout.eventInputs > 0) {
        activate(kEvent, kInput, 0);
    }
}

// What one pass of the test signals found, plus how many blocks process answered with anything but
// kResultOk.
struct ProcessRun {
    SignalRunFindings found;
    int errorAnswers = 0;
};

// Buffers, event lists and the empty parameter changes are built once and reused for every block
// of the run.
ProcessRun ProcessSignals(IAudioProcessor* processor, const Vst3BusLayout& layout,
                          bool instrument) {
    CBusBuffers buffers(layout.inputs, layout.outputs);
    CEventList inEvents, outEvents;
    CNoParameterChanges noChanges;
    ProcessRun run;
    run.found = RunTestSignals(instrument, [&](TestSignal signal, uint32_t* seed, NoteChange note,
                                               int block, double* seconds) {
        // Each block gets fresh input from the signal generator and a silenced output, so a
        // block's measurement shows only what process wrote during that block.
        FillSignal(signal, buffers.InChannels(), buffers.InChannelCount(), kCheckBlockFrames, seed);
        FillSignal(TestSignal::kSilence, buffers.OutChannels(), buffers.OutChannelCount(),
                   kCheckBlockFrames, seed);
        // The run's note change for this block becomes the input events, and the previous block's
        // output events are dropped.
        inEvents.Set(note);
        outEvents.Clear();
        ProcessContext context = FreeRunningContext(block);
        ProcessData data = {};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = kCheckBlockFrames;
        data.numInputs = buffers.InBuses();
        data.numOutputs = buffers.OutBuses();
        data.inputs = buffers.In();
        data.outputs = buffers.Out();
        data.inputParameterChanges = &noChanges;
        data.outputParameterChanges = nullptr;  // optional: the check takes no edits back
        data.inputEvents = &inEvents;
        data.outputEvents = &outEvents;
        data.processContext = &context;
        tresult answer = kResultFalse;
        const double start = CheckSeconds();
        // The block number goes into the step's name, so a crash is charged to the exact block;
        // the time spent is handed back to the run.
        CallPlugin(BlockStep("IAudioProcessor::process", block),
                   [&] { answer = processor->process(data); });
        *seconds = CheckSeconds() - start;
        // A failing answer is counted, not fatal: the run goes on and the output is still
        // measured.
        run.errorAnswers += answer == kResultOk ? 0 : 1;
        return MeasureBlock(buffers.OutChannels(), buffers.OutChannelCount(), kCheckBlockFrames);
    });
    return run;
}

}  // namespace

// Inputs first, then outputs, then the number of event inputs; only the event buses' count is
// read, not their infos.
Vst3BusLayout ReadVst3BusLayout(IComponent* component) {
    Vst3BusLayout layout;
    ReadAudioBuses(component, kInput, &layout.inputs, &layout.mainInputs);
    ReadAudioBuses(component, kOutput, &layout.outputs, &layout.mainOutputs);
    layout.eventInputs = BusCount(component, kEvent, kInput);
    return layout;
}

bool PrepareVst3Processing(IComponent* component, IAudioProcessor* processor,
                           const Vst3BusLayout& layout, double rate, int32 mostFrames,
                           bool* arranged, CCountedStringW* why, int32 sampleSize) {
    // Reused for canProcessSampleSize and then for setupProcessing; each test reads it right after
    // its own call.
    tresult answer = kResultFalse;
    CheckCall("IAudioProcessor::canProcessSampleSize",
              [&] { answer = processor->canProcessSampleSize(sampleSize); });
    // Asked first, so a refused sample size ends the preparation before any arrangement or setup
    // call.
    if (answer != kResultOk) {
        *why = Format(L"It cannot process %i-bit samples (canProcessSampleSize: 0x%08X)",
                      sampleSize == kSample64 ? 64 : 32, answer);
        return false;
    }
    std::vector<SpeakerArrangement> ins = Arrangements(layout.inputs);
    std::vector<SpeakerArrangement> outs = Arrangements(layout.outputs);
    tresult arrangedAnswer = kResultFalse;
    // The counts leave out the trailing 0 entry. A refusal only clears *arranged and does not stop
    // the setup.
    CheckCall("IAudioProcessor::setBusArrangements", [&] {
        arrangedAnswer =
            processor->setBusArrangements(ins.data(), static_cast<int32>(ins.size() - 1),
                                          outs.data(), static_cast<int32>(outs.size() - 1));
    });
    *arranged = arrangedAnswer == kResultOk;
    // Field order follows ProcessSetup: process mode, sample size, largest block, then sample
    // rate.
    ProcessSetup setup = {kRealtime, sampleSize, mostFrames, rate};
    CheckCall("IAudioProcessor::setupProcessing",
              [&] { answer = processor->setupProcessing(setup); });
    if (answer != kResultOk) {
        *why = Format(L"Its setupProcessing answered 0x%08X", answer);
        return false;
    }
    // Buses are activated only after setupProcessing succeeded; a failed setup returns with them
    // untouched.
    ActivateMainBuses(component, layout);
    return true;
}

// On a refusal the step fails with the reason; otherwise its note records the rate, the block
// size, each direction's channels, the reported latency, and whether the arrangements were
// refused.
bool SetUpVst3Processing(IComponent* component, IAudioProcessor* processor,
                         const Vst3BusLayout& layout, CCheckStep* step) {
    bool arranged = false;
    CCountedStringW why;
    if (!PrepareVst3Processing(component, processor, layout, kCheckSampleRate, kCheckBlockFrames,
                               &arranged, &why)) {
        step->Fail(why);
        return false;
    }
    uint32 latency = 0;
    CheckCall("IAudioProcessor::getLatencySamples",
              [&] { latency = processor->getLatencySamples(); });
    step->Note(
        Format(L"%i Hz, 32-bit, %i samples a block; channels in %s, out %s; latency %u "
               L"samples%s",
               kCheckSampleRate, kCheckBlockFrames, ChannelWords(layout.inputs).Get(),
               ChannelWords(layout.outputs).Get(), latency,
               arranged ? L"" : L"; its buses' arrangements were refused"));
    return true;
}

void CheckVst3Processing(IAudioProcessor* processor, const Vst3BusLayout& layout, bool instrument) {
    CCheckStep step("process");
    // What a host asks before it relies on the tail: 0 says none. An
    // instrument's release is no claim (hosts keep its track running).
    uint32 tail = 0;
    CheckCall("IAudioProcessor::getTailSamples", [&] { tail = processor->getTailSamples(); });
    DeclaredTail declared;
    declared.call = L"getTailSamples";
    // The order of tests matters. An endless tail counts even for an instrument, and any other
    // instrument answer is unsaid. For an effect, 0 means no tail and anything else a count; an
    // effect answering 4800 gives kSamples with 4800 samples.
    declared.kind = tail == kInfiniteTailSamples ? DeclaredTail::Kind::kEndless
                    : instrument                 ? DeclaredTail::Kind::kUnsaid
                    : tail == 0                  ? DeclaredTail::Kind::kNone
                                                 : DeclaredTail::Kind::kSamples;
    declared.samples = tail;
    const ProcessRun run = ProcessSignals(processor, layout, instrument);
    // judged may be empty, in which case nothing is appended to the note.
    const CCountedStringW judged = JudgeSignalRun(run.found, declared);
    step.Note(Format(L"%i blocks; peak %.0f dB during the burst%s%s", run.found.blocks,
                     Decibels(run.found.burstPeak), instrument ? L", a note played" : L"",
                     judged.Get() ? judged.Get() : L""));
    // Errors from process only warn; the step itself does not fail.
    if (run.errorAnswers > 0) {
        CheckWarning(Format(L"process answered an error for %i of %i blocks", run.errorAnswers,
                            run.found.blocks));
    }
}
