// What a host uses of the VST 3 interfaces to run a component's audio,
// declared from the published interface documentation: the audio processor,
// its setup and the data of one processing call (buses' buffers, events,
// parameter changes and the transport's context).
//
// Structures are laid out as modules expect on Windows: members in order at
// their natural alignment (8 bytes for 64-bit members on both x86 and x64).
#pragma once

#include <cstddef>

#include "probe/vst3/vst3.h"

namespace vst3 {

using int16 = int16_t;
using uint16 = uint16_t;
using int64 = int64_t;
using uint64 = uint64_t;

// A bus's channels as speakers, a bit each.
using SpeakerArrangement = uint64;
constexpr SpeakerArrangement kSpeakerLeft = 1u << 0;
constexpr SpeakerArrangement kSpeakerRight = 1u << 1;
constexpr SpeakerArrangement kSpeakerMono = 1u << 19;
constexpr SpeakerArrangement kArrangementStereo = kSpeakerLeft | kSpeakerRight;

constexpr int32 kSample32 = 0;  // symbolic sample sizes
constexpr int32 kSample64 = 1;
constexpr int32 kRealtime = 0;  // process modes

constexpr Uid kAudioProcessorIid = MakeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
constexpr Uid kEventListIid = MakeUid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
constexpr Uid kParamValueQueueIid = MakeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
constexpr Uid kParameterChangesIid = MakeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    double sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    uint64 silenceFlags;
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;  // cents
    float velocity;
    int32 length;
    int32 noteId;
};

struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

enum EventType : uint16 { kNoteOnEvent = 0, kNoteOffEvent = 1 };

struct Event {
    int32 busIndex;
    int32 sampleOffset;
    double ppqPosition;
    uint16 flags;
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        // The room of the other kinds (data, pressure, note expression,
        // chord, scale), the largest of which sets the union's size.
        alignas(8) unsigned char otherKinds[24];
    };
};

class IEventList : public FUnknown {
  public:
    virtual int32 VST3_METHOD getEventCount() = 0;
    virtual tresult VST3_METHOD getEvent(int32 index, Event& event) = 0;
    virtual tresult VST3_METHOD addEvent(Event& event) = 0;
};

// One parameter's changes within a block: points at sample offsets, in
// order, each a normalized value.
class IParamValueQueue : public FUnknown {
  public:
    virtual uint32 VST3_METHOD getParameterId() = 0;
    virtual int32 VST3_METHOD getPointCount() = 0;
    virtual tresult VST3_METHOD getPoint(int32 index, int32& sampleOffset, double& value) = 0;
    virtual tresult VST3_METHOD addPoint(int32 sampleOffset, double value, int32& index) = 0;
};

class IParameterChanges : public FUnknown {
  public:
    virtual int32 VST3_METHOD getParameterCount() = 0;
    virtual IParamValueQueue* VST3_METHOD getParameterData(int32 index) = 0;
    virtual IParamValueQueue* VST3_METHOD addParameterData(const uint32& id, int32& index) = 0;
};

struct Chord {
    unsigned char keyNote;
    unsigned char rootNote;
    int16 chordMask;
};

struct FrameRate {
    uint32 framesPerSecond;
    uint32 flags;
};

struct ProcessContext {
    uint32 state;  // which of the fields below hold something
    double sampleRate;
    int64 projectTimeSamples;
    int64 systemTime;
    int64 continuousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

// ProcessContext::state flags.
constexpr uint32 kContextTempoValid = 1u << 10;
constexpr uint32 kContextTimeSigValid = 1u << 13;
constexpr uint32 kContextContinuousTimeValid = 1u << 17;

struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;  // audio buses
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

class IAudioProcessor : public FUnknown {
  public:
    virtual tresult VST3_METHOD setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                   SpeakerArrangement* outputs, int32 numOuts) = 0;
    virtual tresult VST3_METHOD getBusArrangement(int32 direction, int32 index,
                                                  SpeakerArrangement& arrangement) = 0;
    virtual tresult VST3_METHOD canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 VST3_METHOD getLatencySamples() = 0;
    virtual tresult VST3_METHOD setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult VST3_METHOD setProcessing(unsigned char state) = 0;
    virtual tresult VST3_METHOD process(ProcessData& data) = 0;
    virtual uint32 VST3_METHOD getTailSamples() = 0;
};
// getTailSamples' answers beside a length: 0 is no tail, this one never ends.
constexpr uint32 kInfiniteTailSamples = 0xFFFFFFFFu;

// Methods of each interface, its bases' included.
constexpr int kAudioProcessorMethods = 3 + 8;

static_assert(sizeof(ProcessSetup) == 24, "ProcessSetup layout");
static_assert(sizeof(AudioBusBuffers) == 24, "AudioBusBuffers layout");
static_assert(sizeof(NoteOnEvent) == 20 && sizeof(NoteOffEvent) == 16, "note event layout");
static_assert(offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24 && sizeof(Event) == 48,
              "Event layout");
static_assert(offsetof(ProcessContext, timeSigNumerator) == 80 && sizeof(ProcessContext) == 112,
              "ProcessContext layout");
static_assert(offsetof(ProcessData, inputs) == (sizeof(void*) == 8 ? 24 : 20) &&
                  sizeof(ProcessData) == (sizeof(void*) == 8 ? 80 : 48),
              "ProcessData layout");

}  // namespace vst3
