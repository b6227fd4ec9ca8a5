// What a VST 3 host hands process for one block, kept by the first-use
// check: every audio bus's 32-bit buffers, the events in and out, an empty
// list of parameter changes and a free-running transport's context.
#pragma once

#include <memory>
#include <vector>

#include "probe/check/signal_run.h"
#include "probe/vst3/vst3_processing.h"

// One block's buffers for every bus, each channel kCheckBlockFrames samples,
// and each side's channels also in one list for the signals and the measure.
class CBusBuffers {
  public:
    CBusBuffers(const std::vector<vst3::int32>& inputs, const std::vector<vst3::int32>& outputs);
    CBusBuffers(const CBusBuffers&) = delete;
    CBusBuffers& operator=(const CBusBuffers&) = delete;

    vst3::AudioBusBuffers* In() { return in_.data(); }
    vst3::AudioBusBuffers* Out() { return out_.data(); }
    vst3::int32 InBuses() const { return static_cast<vst3::int32>(in_.size()); }
    vst3::int32 OutBuses() const { return static_cast<vst3::int32>(out_.size()); }
    float* const* InChannels() const { return inChannels_.data(); }
    float* const* OutChannels() const { return outChannels_.data(); }
    int InChannelCount() const { return static_cast<int>(inChannels_.size() - 1); }
    int OutChannelCount() const { return static_cast<int>(outChannels_.size() - 1); }

  private:
    static void Lay(const std::vector<vst3::int32>& buses, float** next,
                    std::vector<float*>* channels, std::vector<vst3::AudioBusBuffers>* buffers);

    std::vector<float> samples_;
    std::vector<float*> inChannels_, outChannels_;
    std::vector<vst3::AudioBusBuffers> in_, out_;
};

// Events of one block: the note sent in, or whatever the plug-in sends out.
class CEventList final : public vst3::IEventList {
  public:
    CEventList() = default;
    CEventList(const CEventList&) = delete;
    CEventList& operator=(const CEventList&) = delete;

    // Nothing, or the note change on the first event bus at the block's start.
    void Set(NoteChange change);
    void Clear() { events_.clear(); }

    vst3::tresult VST3_METHOD queryInterface(const char* iid, void** obj) override;
    vst3::uint32 VST3_METHOD addRef() override { return 1; }
    vst3::uint32 VST3_METHOD release() override { return 1; }
    vst3::int32 VST3_METHOD getEventCount() override;
    vst3::tresult VST3_METHOD getEvent(vst3::int32 index, vst3::Event& event) override;
    vst3::tresult VST3_METHOD addEvent(vst3::Event& event) override;

  private:
    std::vector<vst3::Event> events_;
};

// No parameter changed in any block.
class CNoParameterChanges final : public vst3::IParameterChanges {
  public:
    vst3::tresult VST3_METHOD queryInterface(const char* iid, void** obj) override;
    vst3::uint32 VST3_METHOD addRef() override { return 1; }
    vst3::uint32 VST3_METHOD release() override { return 1; }
    vst3::int32 VST3_METHOD getParameterCount() override { return 0; }
    vst3::IParamValueQueue* VST3_METHOD getParameterData(vst3::int32) override { return nullptr; }
    vst3::IParamValueQueue* VST3_METHOD addParameterData(const vst3::uint32&,
                                                         vst3::int32& index) override {
        index = -1;
        return nullptr;
    }
};

// One parameter's points within a block.
class CParamValueQueue final : public vst3::IParamValueQueue {
  public:
    explicit CParamValueQueue(vst3::uint32 id) : id_(id) {}

    vst3::tresult VST3_METHOD queryInterface(const char* iid, void** obj) override;
    vst3::uint32 VST3_METHOD addRef() override { return 1; }
    vst3::uint32 VST3_METHOD release() override { return 1; }
    vst3::uint32 VST3_METHOD getParameterId() override { return id_; }
    vst3::int32 VST3_METHOD getPointCount() override {
        return static_cast<vst3::int32>(points_.size());
    }
    vst3::tresult VST3_METHOD getPoint(vst3::int32 index, vst3::int32& sampleOffset,
                                       double& value) override;
    vst3::tresult VST3_METHOD addPoint(vst3::int32 sampleOffset, double value,
                                       vst3::int32& index) override;

  private:
    struct Point {
        vst3::int32 offset;
        double value;
    };
    vst3::uint32 id_;
    std::vector<Point> points_;
};

// The changes a host sends with a block: a queue for each parameter that
// changes, its points in order. Also what a plug-in may write back.
class CParameterChanges final : public vst3::IParameterChanges {
  public:
    CParameterChanges() = default;
    CParameterChanges(const CParameterChanges&) = delete;
    CParameterChanges& operator=(const CParameterChanges&) = delete;

    void Clear() { queues_.clear(); }

    vst3::tresult VST3_METHOD queryInterface(const char* iid, void** obj) override;
    vst3::uint32 VST3_METHOD addRef() override { return 1; }
    vst3::uint32 VST3_METHOD release() override { return 1; }
    vst3::int32 VST3_METHOD getParameterCount() override {
        return static_cast<vst3::int32>(queues_.size());
    }
    vst3::IParamValueQueue* VST3_METHOD getParameterData(vst3::int32 index) override;
    vst3::IParamValueQueue* VST3_METHOD addParameterData(const vst3::uint32& id,
                                                         vst3::int32& index) override;

  private:
    // Queues keep their addresses while more are added: a plug-in may hold one.
    std::vector<std::unique_ptr<CParamValueQueue>> queues_;
};

// The transport of a host that is not playing: the project stands at its
// start, at 120 beats a minute in 4/4, while the clock runs on from 0 at the
// first block (numbered from 1).
vst3::ProcessContext FreeRunningContext(int block);
