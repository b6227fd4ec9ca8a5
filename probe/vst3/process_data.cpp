/*
 * Builds the host's half of one process call. CBusBuffers lays out every channel of every bus in
 * one sample block. CEventList carries a note in or the plug-in's events out. The parameter-change
 * classes answer either with no changes or with queues that a plug-in fills. FreeRunningContext
 * gives each block's transport. Each object's addRef and release return 1, and queryInterface
 * hands back the object itself without counting, so the check alone decides how long these objects
 * live.
 */
#include "probe/vst3/process_data.h"

#include <cstring>

namespace {

using namespace vst3;

constexpr int16 kNoteKey = 60;
constexpr float kNoteVelocity = 100.0f / 127.0f;
constexpr double kTempo = 120.0;

// The sum of all buses' channel counts, which sizes the one sample block.
int32 Total(const std::vector<int32>& buses) {
    int32 total = 0;
    for (int32 channels : buses) {
        total += channels;
    }
    return total;
}

bool SameId(const char* iid, const Uid& id) {
    return iid && memcmp(iid, id.bytes, sizeof(id.bytes)) == 0;
}

// The answer of the check's own objects, which live as long as the check.
tresult AnswerFor(void* self, const Uid& own, const char* iid, void** obj) {
    // A null obj is refused before anything is written; an iid that names neither the object's own
    // interface nor FUnknown leaves *obj null and gives kNoInterface.
    if (!obj) {
        return kInvalidArgument;
    }
    *obj = SameId(iid, own) || SameId(iid, kFUnknownIid) ? self : nullptr;
    return *obj ? kResultOk : kNoInterface;
}

}  // namespace

// samples_ gets its full size before Lay takes pointers into it and is never resized, so those
// pointers stay valid. Example: inputs {2} and outputs {2, 1} give 5 channels; the inputs take the
// first two and the outputs the next three.
CBusBuffers::CBusBuffers(const std::vector<int32>& inputs, const std::vector<int32>& outputs)
    : samples_(static_cast<size_t>(Total(inputs) + Total(outputs)) * kCheckBlockFrames) {
    float* next = samples_.data();
    Lay(inputs, &next, &inChannels_, &in_);
    Lay(outputs, &next, &outChannels_, &out_);
}

// Each bus's channel pointers one after another in *channels, then a null
// that is never counted (so data() is never an empty vector's); each bus's
// channelBuffers32 points into it, which is not changed again.
void CBusBuffers::Lay(const std::vector<int32>& buses, float** next, std::vector<float*>* channels,
                      std::vector<AudioBusBuffers>* buffers) {
    // firsts holds where each bus's channels start in *channels; *next moves on by one channel's
    // frames for each channel.
    std::vector<size_t> firsts;
    for (int32 count : buses) {
        firsts.push_back(channels->size());
        for (int32 c = 0; c < count; ++c, *next += kCheckBlockFrames) {
            channels->push_back(*next);
        }
    }
    channels->push_back(nullptr);
    for (size_t b = 0; b < buses.size(); ++b) {
        AudioBusBuffers bus = {};
        bus.numChannels = buses[b];
        // channels->data() is taken only after the last push_back, the closing null, so no later
        // growth can move what the buses point at.
        bus.channelBuffers32 = channels->data() + firsts[b];
        buffers->push_back(bus);
    }
}

void CEventList::Set(NoteChange change) {
    // Every call starts from an empty list, so a note goes in for a single block, and events the
    // plug-in added in the previous block are dropped.
    events_.clear();
    if (change == NoteChange::kNone) {
        return;
    }
    Event event = {};
    event.busIndex = 0;
    event.sampleOffset = 0;
    if (change == NoteChange::kOn) {
        event.type = kNoteOnEvent;
        event.noteOn = {0, kNoteKey, 0.0f, kNoteVelocity, 0, -1};
    } else {
        event.type = kNoteOffEvent;
        event.noteOff = {0, kNoteKey, 0.0f, -1, 0.0f};
    }
    events_.push_back(event);
}

tresult VST3_METHOD CEventList::queryInterface(const char* iid, void** obj) {
    return AnswerFor(static_cast<IEventList*>(this), kEventListIid, iid, obj);
}

int32 VST3_METHOD CEventList::getEventCount() {
    return static_cast<int32>(events_.size());
}

tresult VST3_METHOD CEventList::getEvent(int32 index, Event& event) {
    // An index outside the list leaves event untouched.
    if (index < 0 || static_cast<size_t>(index) >= events_.size()) {
        return kInvalidArgument;
    }
    event = events_[static_cast<size_t>(index)];
    return kResultOk;
}

// What the plug-in sends out is taken, up to a bound, and never looked at.
tresult VST3_METHOD CEventList::addEvent(Event& event) {
    // Once 4096 events are held, addEvent gives kResultFalse and drops the event, so a plug-in
    // that keeps adding cannot grow the list without limit.
    constexpr size_t kMostEvents = 4096;
    if (events_.size() >= kMostEvents) {
        return kResultFalse;
    }
    events_.push_back(event);
    return kResultOk;
}

tresult VST3_METHOD CNoParameterChanges::queryInterface(const char* iid, void** obj) {
    return AnswerFor(static_cast<IParameterChanges*>(this), kParameterChangesIid, iid, obj);
}

tresult VST3_METHOD CParamValueQueue::queryInterface(const char* iid, void** obj) {
    return AnswerFor(static_cast<IParamValueQueue*>(this), kParamValueQueueIid, iid, obj);
}

tresult VST3_METHOD CParamValueQueue::getPoint(int32 index, int32& sampleOffset, double& value) {
    if (index < 0 || static_cast<size_t>(index) >= points_.size()) {
        return kInvalidArgument;
    }
    sampleOffset = points_[index].offset;
    value = points_[index].value;
    return kResultOk;
}

tresult VST3_METHOD CParamValueQueue::addPoint(int32 sampleOffset, double value, int32& index) {
    // Points are appended in call order, with no check of offset order or of duplicate offsets;
    // index is the new point's position.
    index = static_cast<int32>(points_.size());
    points_.push_back({sampleOffset, value});
    return kResultOk;
}

tresult VST3_METHOD CParameterChanges::queryInterface(const char* iid, void** obj) {
    return AnswerFor(static_cast<IParameterChanges*>(this), kParameterChangesIid, iid, obj);
}

IParamValueQueue* VST3_METHOD CParameterChanges::getParameterData(int32 index) {
    if (index < 0 || static_cast<size_t>(index) >= queues_.size()) {
        return nullptr;
    }
    return queues_[index].get();
}

IParamValueQueue* VST3_METHOD CParameterChanges::addParameterData(const uint32& id, int32& index) {
    // A parameter that already has a queue gets that same queue back, so each id has at most one
    // queue.
    for (size_t i = 0; i < queues_.size(); ++i) {
        if (queues_[i]->getParameterId() == id) {
            index = static_cast<int32>(i);
            return queues_[i].get();
        }
    }
    index = static_cast<int32>(queues_.size());
    queues_.push_back(std::make_unique<CParamValueQueue>(id));
    return queues_.back().get();
}

ProcessContext FreeRunningContext(int block) {
    ProcessContext context = {};
    context.state = kContextContinuousTimeValid | kContextTempoValid | kContextTimeSigValid;
    context.sampleRate = kCheckSampleRate;
    // Block 1 starts at sample 0 and block 3 at 2 * kCheckBlockFrames; nothing else in the context
    // moves from block to block.
    context.continuousTimeSamples = static_cast<int64>(block - 1) * kCheckBlockFrames;
    context.tempo = kTempo;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    return context;
}
