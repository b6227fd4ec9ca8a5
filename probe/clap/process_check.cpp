/*
 * Reads a CLAP plug-in's audio and note ports into a ClapPortLayout, then drives its process call
 * through the shared test signals and reports what the output showed. ReadClapPortLayout asks the
 * audio-ports and note-ports extensions, capping every count it is given. CheckClapProcessing
 * reads the declared tail first, then runs ProcessSignals and judges the findings against that
 * tail. ProcessSignals keeps one CPortBuffers and one CBlockEvents for the whole run. Each block
 * it refills the input channels, silences the outputs, sets at most one note event and passes
 * process pointers into both objects, so neither may move while the run lasts.
 */
#include "probe/clap/process_check.h"

#include <algorithm>

#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/check/host_contract.h"
#include "probe/check/signal_check.h"
#include "probe/check/signal_run.h"
#include "probe/clap/plugin_extension.h"

namespace {

using namespace clap;

// More than any real plug-in has; past these the check stops counting, so
// a nonsense answer cannot make it allocate without end.
constexpr uint32_t kMostPorts = 64;
constexpr uint32_t kMostChannels = 64;
// Key 60 at velocity 100; the MIDI status bytes carry channel 0 in their low four bits.
constexpr int16_t kNoteKey = 60;
constexpr uint8_t kNoteVelocity = 100;
constexpr uint8_t kMidiNoteOn = 0x90;
constexpr uint8_t kMidiNoteOff = 0x80;

// Each port's channels; *doubles false unless each takes 64-bit samples.
std::vector<uint32_t> AudioPortChannels(const Plugin* plugin, const AudioPorts* ports, bool isInput,
                                        bool* doubles) {
    uint32_t count = 0;
    CallPlugin("audio_ports.count", [&] { count = ports->count(plugin, isInput); });
    std::vector<uint32_t> channels;
    for (uint32_t i = 0; i < std::min(count, kMostPorts); ++i) {
        // The info is read back only when get answered true.
        AudioPortInfo* info = GuardedRoom<AudioPortInfo>();
        bool got = false;
        CallPlugin("audio_ports.get", [&] { got = ports->get(plugin, i, isInput, info); });
        // A port the plug-in will not describe still counts, as stereo, so the port count it gave
        // is kept. For example, two ports whose second get fails give {its channels, 2}.
        channels.push_back(got ? std::min(info->channelCount, kMostChannels)
                               : kUndescribedPortChannels);
        *doubles = *doubles && got && (info->flags & kAudioPortSupports64Bits);
    }
    return channels;
}

// One block's 32-bit buffers for every port, each channel 512 samples, and
// every port's channels also in one list for the signals and the measure.
class CPortBuffers {
  public:
    // One flat allocation for both directions. For example, inputs {2} and outputs {2, 1} give 5
    // channels × 512 = 2560 floats.
    explicit CPortBuffers(const ClapPortLayout& layout)
        : samples_(static_cast<size_t>(Total(layout.inputs) + Total(layout.outputs)) *
                   kCheckBlockFrames) {
        // The cursor is shared, so the output channels begin right where the input channels end.
        float* next = samples_.data();
        Lay(layout.inputs, &next, &inChannels_, &in_);
        Lay(layout.outputs, &next, &outChannels_, &out_);
    }
    // Each AudioBuffer points into this object's own vectors, so a copy would still point into the
    // original.
    CPortBuffers(const CPortBuffers&) = delete;
    CPortBuffers& operator=(const CPortBuffers&) = delete;

    const AudioBuffer* In() const { return in_.data(); }
    AudioBuffer* Out() { return out_.data(); }
    uint32_t InPorts() const { return static_cast<uint32_t>(in_.size()); }
    uint32_t OutPorts() const { return static_cast<uint32_t>(out_.size()); }
    float* const* InChannels() const { return inChannels_.data(); }
    float* const* OutChannels() const { return outChannels_.data(); }
    // Minus one for the null that Lay appends.
    int InChannelCount() const { return static_cast<int>(inChannels_.size() - 1); }
    int OutChannelCount() const { return static_cast<int>(outChannels_.size() - 1); }

  private:
    // From ReadClapPortLayout each sum is at most 64 ports × 64 channels = 4096, well within
    // uint32_t.
    static uint32_t Total(const std::vector<uint32_t>& ports) {
        uint32_t total = 0;
        for (uint32_t channels : ports) {
            total += channels;
        }
        return total;
    }
    // Each port's channel pointers one after another in *channels, then a
    // null that is never counted (so data() is never an empty vector's);
    // each port's data32 points into it, which is not changed again.
    static void Lay(const std::vector<uint32_t>& ports, float** next, std::vector<float*>* channels,
                    std::vector<AudioBuffer>* buffers) {
        // Indices, not pointers: channels may reallocate while it grows, so pointers into it are
        // taken only after the last push.
        std::vector<size_t> firsts;
        for (uint32_t count : ports) {
            firsts.push_back(channels->size());
            for (uint32_t c = 0; c < count; ++c, *next += kCheckBlockFrames) {
                channels->push_back(*next);
            }
        }
        channels->push_back(nullptr);
        // Only the 32-bit pointers are given; the 64-bit one stays null for this 32-bit run. A
        // port with no channels gets a pointer to the next port's first channel, or to the null,
        // with a count of 0.
        for (size_t p = 0; p < ports.size(); ++p) {
            buffers->push_back({channels->data() + firsts[p], nullptr, ports[p], 0, 0});
        }
    }

    std::vector<float> samples_;
    std::vector<float*> inChannels_, outChannels_;
    std::vector<AudioBuffer> in_, out_;
};

// The input events of one block (a note at most) and an output list that
// takes whatever the plug-in sends.
class CBlockEvents {
  public:
    // Both lists carry this object as their ctx, and the callbacks cast it back, which is why
    // copying is deleted.
    CBlockEvents() : in_{this, Size, Get}, out_{this, TryPush} {}
    CBlockEvents(const CBlockEvents&) = delete;
    CBlockEvents& operator=(const CBlockEvents&) = delete;

    // The list is cleared first, so a block with kNone sends an empty list; any note sits at frame
    // 0 of the block.
    void Set(NoteChange change, bool midi) {
        events_.clear();
        if (change == NoteChange::kNone) {
            return;
        }
        const bool on = change == NoteChange::kOn;
        if (midi) {
            // Port 0; a MIDI note-off carries velocity 0.
            midi_ = {{sizeof(EventMidi), 0, kCoreEventSpaceId, kEventMidi, 0}, 0, {}};
            midi_.data[0] = on ? kMidiNoteOn : kMidiNoteOff;
            midi_.data[1] = static_cast<uint8_t>(kNoteKey);
            midi_.data[2] = on ? kNoteVelocity : 0;
            events_.push_back(&midi_.header);
        } else {
            const uint16_t type = on ? kEventNoteOn : kEventNoteOff;
            // Note id -1 (none), port 0, channel 0; CLAP velocity runs 0..1, so 100 becomes
            // 100/127 ≈ 0.787.
            note_ = {{sizeof(EventNote), 0, kCoreEventSpaceId, type, 0},
                     -1,
                     0,
                     0,
                     kNoteKey,
                     on ? kNoteVelocity / 127.0 : 0.0};
            events_.push_back(&note_.header);
        }
    }
    const InputEvents* In() const { return &in_; }
    const OutputEvents* Out() const { return &out_; }

  private:
    // ctx is always the owning CBlockEvents, set in the constructor.
    static CBlockEvents* Of(const void* ctx) {
        return static_cast<CBlockEvents*>(const_cast<void*>(ctx));
    }
    static uint32_t CLAP_CALL Size(const InputEvents* list) {
        return static_cast<uint32_t>(Of(list->ctx)->events_.size());
    }
    static const EventHeader* CLAP_CALL Get(const InputEvents* list, uint32_t index) {
        const std::vector<const EventHeader*>& events = Of(list->ctx)->events_;
        // An index past the list is answered with null rather than read past the vector.
        return index < events.size() ? events[index] : nullptr;
    }
    // Every event the plug-in sends is accepted and dropped; nothing is kept or checked.
    static bool CLAP_CALL TryPush(const OutputEvents*, const EventHeader*) { return true; }

    InputEvents in_;
    OutputEvents out_;
    EventNote note_ = {};
    EventMidi midi_ = {};
    std::vector<const EventHeader*> events_;
};

struct ProcessRun {
    SignalRunFindings found;
    int errorAnswers = 0;
};

// RunTestSignals calls the lambda once per block, numbering blocks from 1, and collects each
// block's measure. For example, block 3 with 512 frames gets steadyTime 1024.
ProcessRun ProcessSignals(const Plugin* plugin, const ClapPortLayout& layout) {
    CPortBuffers buffers(layout);
    CBlockEvents events;
    ProcessRun run;
    run.found = RunTestSignals(layout.instrument, [&](TestSignal signal, uint32_t* seed,
                                                      NoteChange note, int block, double* seconds) {
        FillSignal(signal, buffers.InChannels(), buffers.InChannelCount(), kCheckBlockFrames, seed);
        // The outputs are silenced each block, so a plug-in that writes nothing shows silence, not
        // the last block's output.
        FillSignal(TestSignal::kSilence, buffers.OutChannels(), buffers.OutChannelCount(),
                   kCheckBlockFrames, seed);
        events.Set(note, layout.midi);
        Process process = {};
        process.steadyTime = static_cast<int64_t>(block - 1) * kCheckBlockFrames;
        process.framesCount = kCheckBlockFrames;
        process.transport = nullptr;  // a free-running host
        process.audioInputs = buffers.In();
        process.audioOutputs = buffers.Out();
        process.audioInputsCount = buffers.InPorts();
        process.audioOutputsCount = buffers.OutPorts();
        process.inEvents = events.In();
        process.outEvents = events.Out();
        // Status starts as an error, so a call that never sets it counts as an error answer.
        int32_t status = kProcessError;
        const double start = CheckSeconds();
        CAudioThreadScope audio;
        CallPlugin(BlockStep("process", block),
                   [&] { status = plugin->process(plugin, &process); });
        *seconds = CheckSeconds() - start;
        // Error answers are only counted here; the signals still run on.
        run.errorAnswers += status == kProcessError ? 1 : 0;
        return MeasureBlock(buffers.OutChannels(), buffers.OutChannelCount(), kCheckBlockFrames);
    });
    return run;
}

const wchar_t* NotePlayed(const ClapPortLayout& layout) {
    // A suffix for the step's note; empty for a plug-in that is not an instrument.
    return !layout.instrument ? L"" : layout.midi ? L", a MIDI note played" : L", a note played";
}

}  // namespace

ClapPortLayout ReadClapPortLayout(const Plugin* plugin) {
    ClapPortLayout layout;
    const auto* audio = PluginExtension<AudioPorts>(plugin, kAudioPortsId);
    // Without a usable audio-ports extension the defaults stay: one stereo input and one stereo
    // output, and doubles false.
    if (audio && AreCode(audio->count, audio->get)) {
        bool doubles = true;
        layout.inputs = AudioPortChannels(plugin, audio, true, &doubles);
        layout.outputs = AudioPortChannels(plugin, audio, false, &doubles);
        // With no ports at all, "every port takes 64 bits" would hold vacuously, so it is set
        // false.
        layout.doubles = doubles && !(layout.inputs.empty() && layout.outputs.empty());
    }
    const auto* notes = PluginExtension<NotePorts>(plugin, kNotePortsId);
    if (!notes || !AreCode(notes->count, notes->get)) {
        return layout;
    }
    uint32_t count = 0;
    // Only input note ports are counted; one is enough to make it an instrument.
    CallPlugin("note_ports.count", [&] { count = notes->count(plugin, true); });
    layout.instrument = count > 0;
    if (layout.instrument) {
        NotePortInfo* info = GuardedRoom<NotePortInfo>();
        bool got = false;
        // Only the first note port's preferred dialect decides midi.
        CallPlugin("note_ports.get", [&] { got = notes->get(plugin, 0, true, info); });
        layout.midi = got && info->preferredDialect == kDialectMidi;
    }
    return layout;
}

namespace {

// What its tail extension says, where it has one: 0 none, INT32_MAX and
// above endless. An instrument's release is no claim (hosts keep its track
// running): only an endless tail is.
DeclaredTail DeclaredTailOf(const Plugin* plugin, const ClapPortLayout& layout) {
    DeclaredTail declared;
    declared.call = L"tail.get";
    const auto* tail = PluginExtension<Tail>(plugin, kTailId);
    if (!tail || !AreCode(tail->get)) {
        return declared;
    }
    uint32_t samples = 0;
    CallPlugin("tail.get", [&] { samples = tail->get(plugin); });
    // The order of the tests matters. Anything at or above kEndlessTail is endless, even for an
    // instrument. An instrument answering 48000 is kUnsaid, an effect answering 0 is kNone, and an
    // effect answering 48000 is kSamples.
    declared.kind = samples >= kEndlessTail ? DeclaredTail::Kind::kEndless
                    : layout.instrument     ? DeclaredTail::Kind::kUnsaid
                    : samples == 0          ? DeclaredTail::Kind::kNone
                                            : DeclaredTail::Kind::kSamples;
    declared.samples = samples;
    return declared;
}

}  // namespace

void CheckClapProcessing(const Plugin* plugin, const ClapPortLayout& layout) {
    CCheckStep step("process");
    // A process pointer that is not code fails the step before any tail or signal is read.
    if (!AreCode(plugin->process)) {
        step.Fail(Format(L"Its process is not code"));
        return;
    }
    const DeclaredTail declared = DeclaredTailOf(plugin, layout);
    const ProcessRun run = ProcessSignals(plugin, layout);
    const CCountedStringW judged = JudgeSignalRun(run.found, declared);
    step.Note(Format(L"%i blocks; peak %.0f dB during the burst%s%s", run.found.blocks,
                     Decibels(run.found.burstPeak), NotePlayed(layout),
                     judged.Get() ? judged.Get() : L""));
    // Error answers give a warning only; the step itself is not failed.
    if (run.errorAnswers > 0) {
        CheckWarning(Format(L"process answered an error for %i of %i blocks", run.errorAnswers,
                            run.found.blocks));
    }
}
