#include "probe/clap/plugin_tests.h"

#include <utility>
#include <vector>

#include "foundation/text.h"
#include "probe/check/deep_tests.h"
#include "probe/clap/memory_stream.h"
#include "probe/clap/plugin_extension.h"
#include "probe/clap/plugin_file_probe.h"
#include "probe/clap/plugin_instance.h"
#include "probe/clap/process_check.h"
#include "probe/plugin_call.h"

namespace {

using namespace clap;

constexpr InstanceCalls kTestInstance = {"create_plugin (for a test)", "init (for a test)",
                                         "destroy (for a test)"};

struct PluginSource {
    const PluginFactory* factory;
    const char* id;
};

// No events in, and whatever the plug-in sends out taken.
uint32_t CLAP_CALL NoEvents(const InputEvents*) {
    return 0;
}
const EventHeader* CLAP_CALL NoEvent(const InputEvents*, uint32_t) {
    return nullptr;
}
bool CLAP_CALL TakeEvent(const OutputEvents*, const EventHeader*) {
    return true;
}
const InputEvents kNoEvents = {nullptr, NoEvents, NoEvent};
const OutputEvents kTakeEvents = {nullptr, TakeEvent};

uint32_t Total(const std::vector<uint32_t>& ports) {
    uint32_t total = 0;
    for (uint32_t channels : ports) {
        total += channels;
    }
    return total;
}

// Each port's buffer over a slice of the channels, in port order.
std::vector<AudioBuffer> LayPorts(const std::vector<uint32_t>& ports, float* const* channels) {
    std::vector<AudioBuffer> buffers;
    uint32_t first = 0;
    for (uint32_t count : ports) {
        buffers.push_back({const_cast<float**>(channels) + first, nullptr, count, 0, 0});
        first += count;
    }
    return buffers;
}

class CTestedClapPlugin : public CTestedInstance {
  public:
    CTestedClapPlugin(const Plugin* plugin, ClapPortLayout layout)
        : plugin_(plugin), layout_(std::move(layout)) {}
    ~CTestedClapPlugin() override {
        Stop();
        Destroy(plugin_, kTestInstance);
    }

    bool Prepare(int32_t rate, int mostFrames, bool, CCountedStringW* why) override {
        Stop();
        bool done = false;
        CallPlugin("activate", [&] { done = plugin_->activate(plugin_, rate, 1, mostFrames); });
        if (!done) {
            *why = Format(L"Its activate answered false");
            return false;
        }
        active_ = true;
        CallPlugin("start_processing", [&] { done = plugin_->startProcessing(plugin_); });
        if (!done) {
            *why = Format(L"Its start_processing answered false");
            return false;
        }
        processing_ = true;
        return true;
    }
    int Inputs() const override { return static_cast<int>(Total(layout_.inputs)); }
    int Outputs() const override { return static_cast<int>(Total(layout_.outputs)); }
    void Process(float* const* in, float* const* out, int frames, const char* call) override {
        const std::vector<AudioBuffer> inputs = LayPorts(layout_.inputs, in);
        std::vector<AudioBuffer> outputs = LayPorts(layout_.outputs, out);
        clap::Process block = {};
        block.steadyTime = steadyTime_;
        block.framesCount = static_cast<uint32_t>(frames);
        block.audioInputs = inputs.data();
        block.audioOutputs = outputs.data();
        block.audioInputsCount = static_cast<uint32_t>(inputs.size());
        block.audioOutputsCount = static_cast<uint32_t>(outputs.size());
        block.inEvents = &kNoEvents;
        block.outEvents = &kTakeEvents;
        CallPlugin(call, [&] { plugin_->process(plugin_, &block); });
        steadyTime_ += frames;
    }

    bool KeepsState() const override { return UsableState() != nullptr; }
    bool SaveState(std::vector<char>* bytes, const char* call) override {
        CMemoryOutputStream stream;
        bool saved = false;
        CallPlugin(call, [&] { saved = UsableState()->save(plugin_, stream.Stream()); });
        *bytes = stream.Bytes();
        return saved;
    }
    Taken LoadState(const std::vector<char>& bytes, const char* call) override {
        const State* state = UsableState();
        if (!state) {
            return Taken::kNo;
        }
        CMemoryInputStream stream(bytes);
        bool loaded = false;
        CallPlugin(call, [&] { loaded = state->load(plugin_, stream.Stream()); });
        return loaded ? Taken::kYes : Taken::kNo;
    }

  private:
    const State* UsableState() const {
        const auto* state = PluginExtension<State>(plugin_, kStateId);
        return state && AreCode(state->save, state->load) ? state : nullptr;
    }

    void Stop() {
        if (processing_) {
            CallPlugin("stop_processing", [&] { plugin_->stopProcessing(plugin_); });
            processing_ = false;
        }
        if (active_) {
            CallPlugin("deactivate", [&] { plugin_->deactivate(plugin_); });
            active_ = false;
        }
    }

    const Plugin* plugin_;
    ClapPortLayout layout_;
    bool active_ = false;
    bool processing_ = false;
    int64_t steadyTime_ = 0;
};

std::unique_ptr<CTestedInstance> OpenPlugin(void* context, CCountedStringW* why, bool* skipped) {
    const auto* source = static_cast<const PluginSource*>(context);
    const Plugin* plugin = CreateInitialized(source->factory, source->id, kTestInstance, why);
    if (!plugin) {
        return nullptr;
    }
    if (!AreCode(plugin->activate, plugin->deactivate, plugin->startProcessing,
                 plugin->stopProcessing, plugin->process)) {
        *skipped = false;
        *why = Format(L"Its activate, start_processing or process is not code");
        Destroy(plugin, kTestInstance);
        return nullptr;
    }
    return std::make_unique<CTestedClapPlugin>(plugin, ReadClapPortLayout(plugin));
}

}  // namespace

void RunClapPluginTests(HMODULE module, const CCountedStringW& id, const CheckPlan& plan) {
    if (!plan.full) {
        return;
    }
    CCountedStringW why;
    const PluginFactory* factory = FindClapFactory(module, &why);
    if (!factory) {
        return;  // the first use's create step said why
    }
    const CCountedStringA utf8 = ToUtf8(id.Get() ? id.Get() : L"");
    PluginSource source = {factory, utf8.Get()};
    RunDeepTests(plan, OpenPlugin, &source);
}
