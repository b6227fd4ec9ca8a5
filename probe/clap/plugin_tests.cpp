/*
 * Hooks a CLAP plug-in into the deep tests: RunDeepTests calls OpenPlugin with a PluginSource for
 * each instance it wants, and OpenPlugin wraps a created, initialized instance in
 * CTestedClapPlugin. That class carries the tests' requests to the plug-in: Prepare activates and
 * starts processing, ProcessBlock lays the test's channel pointers into ports and queued changes
 * into a CBlockEvents list, Stop undoes both in reverse order, and the destructor stops and
 * destroys. Parameters are read once at construction; the state, editor and parameter extensions
 * are checked as readable and their functions as code before they are called.
 */
#include "probe/clap/plugin_tests.h"

#include <utility>
#include <vector>

#include "foundation/text.h"
#include "probe/check/deep_tests.h"
#include "probe/check/host_contract.h"
#include "probe/clap/clap_host.h"
#include "probe/clap/memory_stream.h"
#include "probe/clap/plugin_extension.h"
#include "probe/clap/plugin_file_probe.h"
#include "probe/clap/plugin_instance.h"
#include "probe/clap/process_check.h"
#include "probe/plugin_call.h"

namespace {

using namespace clap;

// These names set a test instance's crash apart from one in the first use.
constexpr InstanceCalls kTestInstance = {"create_plugin (for a test)", "init (for a test)",
                                         "destroy (for a test)"};

// The id points into the UTF-8 string RunClapPluginTests keeps alive for the whole of
// RunDeepTests.
struct PluginSource {
    const PluginFactory* factory;
    const char* id;
};

// Whatever the plug-in sends out, taken.
bool CLAP_CALL TakeEvent(const OutputEvents*, const EventHeader*) {
    // Answers true for every event, so the plug-in's pushes never fail; the events are dropped.
    return true;
}
const OutputEvents kTakeEvents = {nullptr, TakeEvent};

// A space no plug-in knows: its events must be passed over, as events of
// other hosts' extensions are.
constexpr uint16_t kForeignSpaceId = 0x7E57;

// One block's events in: an event of a foreign space at its start, then
// each parameter change, every other one without its cookie (a host may
// send none).
class CBlockEvents {
  public:
    // The list's context is this object, which Size and Get cast back, so it must stay where it
    // is; copying is deleted for that reason.
    CBlockEvents() { list_ = {this, Size, Get}; }
    CBlockEvents(const CBlockEvents&) = delete;
    CBlockEvents& operator=(const CBlockEvents&) = delete;

    const InputEvents* Lay(const std::vector<ParameterChange>& changes,
                           const std::vector<TestedParameter>& parameters) {
        // Rebuilt for each block; with no changes the list is empty, without even the foreign
        // event.
        values_.clear();
        order_.clear();
        if (changes.empty()) {
            return &list_;
        }
        foreign_ = {sizeof(EventHeader), 0, kForeignSpaceId, 0, 0};
        order_.push_back(&foreign_);
        // Every change goes into values_ before order_ takes their addresses, since growing the
        // vector could move them.
        values_.reserve(changes.size());
        for (const ParameterChange& change : changes) {
            EventParamValue event = {};
            // Each change lands at its frame offset in the block, with no flags.
            event.header = {sizeof(EventParamValue), static_cast<uint32_t>(change.offset),
                            kCoreEventSpaceId, kEventParamValue, 0};
            event.paramId = parameters[change.parameter].id;
            // Even positions carry the cookie: three changes go out with, without, with.
            event.cookie = values_.size() % 2 ? nullptr : parameters[change.parameter].cookie;
            // -1 throughout ties the change to no note, port, channel or key.
            event.noteId = -1;
            event.portIndex = event.channel = event.key = -1;
            event.value = change.value;
            values_.push_back(event);
        }
        for (const EventParamValue& event : values_) {
            order_.push_back(&event.header);
        }
        return &list_;
    }

  private:
    static uint32_t CLAP_CALL Size(const InputEvents* list) {
        return static_cast<uint32_t>(static_cast<CBlockEvents*>(list->ctx)->order_.size());
    }
    static const EventHeader* CLAP_CALL Get(const InputEvents* list, uint32_t index) {
        const auto* self = static_cast<CBlockEvents*>(list->ctx);
        // An index past the end gives null.
        return index < self->order_.size() ? self->order_[index] : nullptr;
    }

    InputEvents list_;
    EventHeader foreign_ = {};
    std::vector<EventParamValue> values_;
    std::vector<const EventHeader*> order_;
};

// Sums the ports' channel counts: {2, 1} gives 3.
uint32_t Total(const std::vector<uint32_t>& ports) {
    uint32_t total = 0;
    for (uint32_t channels : ports) {
        total += channels;
    }
    return total;
}

// Each port's buffer over a slice of the channels, in port order.
void PointAt(AudioBuffer* port, float* const* channels) {
    // The overloads fill data32 or data64 by sample type; the other stays null from the zeroed
    // port.
    port->data32 = const_cast<float**>(channels);
}
void PointAt(AudioBuffer* port, double* const* channels) {
    port->data64 = const_cast<double**>(channels);
}

template <typename Sample>
std::vector<AudioBuffer> LayPorts(const std::vector<uint32_t>& ports, Sample* const* channels) {
    std::vector<AudioBuffer> buffers;
    uint32_t first = 0;
    for (uint32_t count : ports) {
        AudioBuffer port = {};
        port.channelCount = count;
        PointAt(&port, channels + first);
        buffers.push_back(port);
        first += count;
    }
    return buffers;
}

class CTestedClapPlugin : public CTestedInstance {
  public:
    CTestedClapPlugin(const Plugin* plugin, ClapPortLayout layout)
        : plugin_(plugin), layout_(std::move(layout)) {
        // Owns the plug-in from here: the destructor stops and destroys it.
        ReadParameterFacts();
    }
    ~CTestedClapPlugin() override {
        // Stop comes first so the plug-in is out of processing and deactivated before destroy.
        Stop();
        Destroy(plugin_, kTestInstance);
    }

    bool Prepare(int32_t rate, int mostFrames, bool, CCountedStringW* why) override {
        // Stopping first lets a second Prepare start again from inactive; the request to process
        // doubles is ignored here, as layout_.doubles decides.
        Stop();
        bool done = false;
        // Activated at the test's rate for blocks of 1 to mostFrames frames.
        CallPlugin("activate", [&] { done = plugin_->activate(plugin_, rate, 1, mostFrames); });
        if (!done) {
            *why = Format(L"Its activate answered false");
            return false;
        }
        // Set before start_processing is asked, so when start fails, a later Stop still
        // deactivates.
        active_ = true;
        NoteClapActivated(true);
        CAudioThreadScope audio;  // start and stop are calls of the audio thread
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
        ProcessBlock(in, out, frames, call);
    }
    bool ProcessesDoubles() const override { return layout_.doubles; }
    void ProcessDoubles(double* const* in, double* const* out, int frames,
                        const char* call) override {
        ProcessBlock(in, out, frames, call);
    }
    template <typename Sample>
    void ProcessBlock(Sample* const* in, Sample* const* out, int frames, const char* call) {
        const std::vector<AudioBuffer> inputs = LayPorts(layout_.inputs, in);
        std::vector<AudioBuffer> outputs = LayPorts(layout_.outputs, out);
        clap::Process block = {};
        // Steady time starts at 0 and grows by each block's frames: after blocks of 512 and 256,
        // the next is told 768.
        block.steadyTime = steadyTime_;
        block.framesCount = static_cast<uint32_t>(frames);
        block.audioInputs = inputs.data();
        block.audioOutputs = outputs.data();
        block.audioInputsCount = static_cast<uint32_t>(inputs.size());
        block.audioOutputsCount = static_cast<uint32_t>(outputs.size());
        block.inEvents = events_.Lay(changes_, parameters_);
        block.outEvents = &kTakeEvents;
        CAudioThreadScope audio;
        CallPlugin(call, [&] { plugin_->process(plugin_, &block); });
        // Queued changes go out in one block only.
        changes_.clear();
        steadyTime_ += frames;
        // Rebuilt each block, so it reflects only the last process call.
        flagged_ = {0, true, "constant_mask"};
        uint32_t first = 0;
        for (const AudioBuffer& port : outputs) {
            if (first < 64) {
                // Each port's mask is shifted to its first channel: ports {2, 2} with masks 0b01
                // and 0b10 give 0b1001; ports starting at channel 64 or later are left out.
                flagged_.channels |= port.constantMask << first;
            }
            first += port.channelCount;
        }
    }
    FlaggedOutputs LastFlaggedOutputs() const override { return flagged_; }

    const wchar_t* NoProgramsWhy() const override {
        return L"a CLAP plug-in's presets are files a host finds through the plug-in's preset "
               L"discovery and loads, which this test does not do";
    }
    void ServeMainThread() override {
        // on_main_thread is called only after the plug-in asked for a callback and only when the
        // function is code.
        if (TakeCallbackRequest() && AreCode(plugin_->onMainThread)) {
            CallPlugin("on_main_thread", [&] { plugin_->onMainThread(plugin_); });
        }
    }

    // The state extension is looked up anew on each call, not cached.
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
        CMemoryInputStream stream(bytes, statePiece_);
        bool loaded = false;
        CallPlugin(call, [&] { loaded = state->load(plugin_, stream.Stream()); });
        return loaded ? Taken::kYes : Taken::kNo;
    }
    bool ReadsStateFromStream() const override { return true; }

    void SwitchOff() override { Stop(); }

    bool OpenEditor(void* parent, int* width, int* height, bool* none,
                    CCountedStringW* why) override {
        // Only an editor embedded in a win32 window is asked for, never a floating one.
        gui_ = PluginExtension<Gui>(plugin_, kGuiId);
        if (!gui_ || !AreCode(gui_->isApiSupported, gui_->create, gui_->destroy, gui_->getSize,
                              gui_->setParent, gui_->show, gui_->hide)) {
            *none = true;
            return false;
        }
        bool done = false;
        CallPlugin("gui.is_api_supported",
                   [&] { done = gui_->isApiSupported(plugin_, kWindowApiWin32, false); });
        if (!done) {
            *none = true;
            *why = Format(L"its editor cannot be embedded in a window (win32)");
            return false;
        }
        CallPlugin("gui.create", [&] { done = gui_->create(plugin_, kWindowApiWin32, false); });
        if (!done) {
            *why = Format(L"its gui.create answered false");
            return false;
        }
        // Set right after gui.create so that CloseEditor destroys it, including when set_parent
        // fails below.
        editorMade_ = true;
        // Read before set_parent; the sizes stay as given when get_size answers false.
        ReadGuiSize(width, height);
        Window window = {};
        window.api = kWindowApiWin32;
        window.win32 = parent;
        CallPlugin("gui.set_parent", [&] { done = gui_->setParent(plugin_, &window); });
        if (!done) {
            *why = Format(L"its gui.set_parent answered false");
            CloseEditor();
            return false;
        }
        CallPlugin("gui.show", [&] { gui_->show(plugin_); });
        return true;
    }
    void CloseEditor() override {
        // Hide then destroy, and nothing when no editor was made.
        if (!editorMade_) {
            return;
        }
        CallPlugin("gui.hide", [&] { gui_->hide(plugin_); });
        CallPlugin("gui.destroy", [&] { gui_->destroy(plugin_); });
        editorMade_ = false;
    }
    Spoken ResizeEditor(int width, int height, int* tookWidth, int* tookHeight) override {
        bool done = false;
        // can_resize is asked only when both it and set_size are code; otherwise resizing counts
        // as not offered.
        if (AreCode(gui_->canResize, gui_->setSize)) {
            CallPlugin("gui.can_resize", [&] { done = gui_->canResize(plugin_); });
        }
        if (!done) {
            return Spoken::kNotOffered;
        }
        uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
        if (AreCode(gui_->adjustSize)) {
            // adjust_size, when present, may change the size before set_size gets it: if it turns
            // 801×600 into 800×600, 800×600 is asked for, and get_size then reads what was taken.
            CallPlugin("gui.adjust_size", [&] { gui_->adjustSize(plugin_, &w, &h); });
        }
        CallPlugin("gui.set_size", [&] { done = gui_->setSize(plugin_, w, h); });
        ReadGuiSize(tookWidth, tookHeight);
        return done ? Spoken::kYes : Spoken::kNo;
    }

    bool ReadParameter(int index, double* value) override {
        return params_->getValue(plugin_, parameters_[index].id, value);
    }
    Spoken ValueToText(int index, double value, CCountedStringW* text) override {
        if (!AreCode(params_->valueToText)) {
            return Spoken::kNotOffered;
        }
        // Guarded room, so a plug-in that writes past its 256 bytes faults instead of overwriting
        // our memory.
        char* room = GuardedRoom<TextRoom>()->text;
        bool done = false;
        CallPlugin("params.value_to_text", [&] {
            done = params_->valueToText(plugin_, parameters_[index].id, value, room, kTextRoom);
        });
        // Forces a terminator, so text filling all 256 bytes without one still ends inside the
        // room.
        room[kTextRoom - 1] = 0;
        *text = FromUtf8(room);
        return done ? Spoken::kYes : Spoken::kNo;
    }
    Spoken TextToValue(int index, const CCountedStringW& text, double* value) override {
        if (!AreCode(params_->textToValue)) {
            return Spoken::kNotOffered;
        }
        // A null text goes out as an empty string.
        const CCountedStringA utf8 = ToUtf8(text.Get() ? text.Get() : L"");
        bool done = false;
        CallPlugin("params.text_to_value", [&] {
            done = params_->textToValue(plugin_, parameters_[index].id, utf8.Get(), value);
        });
        return done ? Spoken::kYes : Spoken::kNo;
    }
    // Its changes go with the audio; what a host's window does meanwhile on
    // the main thread is read values and show them.
    bool TouchFromWindow(int index, double value) override {
        double now = 0.0;
        // The value read and the text made are both discarded; only the calls matter.
        params_->getValue(plugin_, parameters_[index].id, &now);
        if (AreCode(params_->valueToText)) {
            char text[kTextRoom];
            params_->valueToText(plugin_, parameters_[index].id, value, text, kTextRoom);
        }
        return true;
    }

  private:
    // Caps how many parameters are read, whatever count the plug-in reports.
    static constexpr uint32_t kMostParameters = 100000;
    static constexpr uint32_t kTextRoom = 256;
    struct TextRoom {
        char text[kTextRoom];
    };

    void ReadGuiSize(int* width, int* height) {
        // The sizes given stay unchanged when get_size answers false.
        uint32_t w = 0, h = 0;
        bool sized = false;
        CallPlugin("gui.get_size", [&] { sized = gui_->getSize(plugin_, &w, &h); });
        if (sized) {
            *width = static_cast<int>(w);
            *height = static_cast<int>(h);
        }
    }

    void ReadParameterFacts() {
        params_ = PluginExtension<Params>(plugin_, kParamsId);
        // params_ stays null unless count, get_info and get_value are all code.
        if (!params_ || !AreCode(params_->count, params_->getInfo, params_->getValue)) {
            params_ = nullptr;
            return;
        }
        uint32_t count = 0;
        CallPlugin("params.count", [&] { count = params_->count(plugin_); });
        for (uint32_t i = 0; i < count && i < kMostParameters; ++i) {
            ParamInfo* info = GuardedRoom<ParamInfo>();
            bool given = false;
            CallPlugin("params.get_info", [&] { given = params_->getInfo(plugin_, i, info); });
            if (!given) {
                // A skipped parameter leaves no entry, so an index into parameters_ can differ
                // from the plug-in's own index.
                continue;  // the first use's params step counts these
            }
            // The name is forced to end inside its field before it is converted.
            info->name[kNameSize - 1] = 0;
            TestedParameter p;
            p.id = info->id;
            p.name = FromUtf8(info->name);
            p.min = info->minValue;
            p.max = info->maxValue;
            p.defaultValue = info->defaultValue;
            // A CLAP parameter's info always carries a default value.
            p.hasDefault = true;
            p.whole = (info->flags & kParamIsStepped) != 0;
            p.bypass = (info->flags & kParamIsBypass) != 0;
            p.readOnly = (info->flags & kParamIsReadOnly) != 0;
            p.cookie = info->cookie;
            // A stepped range's steps; a bypass is stepped whatever it says.
            const double span = p.max - p.min;
            // A stepped 0..4 range gives 4 steps and a bypass 0..1 gives 1; a span is truncated,
            // so 0..2.5 gives 2, and a span below 1 or of a million or more gives 0.
            p.steps =
                (p.whole || p.bypass) && span >= 1 && span < 1e6 ? static_cast<int32_t>(span) : 0;
            parameters_.push_back(p);
        }
    }

    const State* UsableState() const {
        // Asked for anew each time; usable only when save and load are both code.
        const auto* state = PluginExtension<State>(plugin_, kStateId);
        return state && AreCode(state->save, state->load) ? state : nullptr;
    }

    void Stop() {
        // stop_processing runs as the audio thread before deactivate on the main thread; the flags
        // make each happen at most once per Prepare, so Stop can be called any number of times.
        if (processing_) {
            CAudioThreadScope audio;
            CallPlugin("stop_processing", [&] { plugin_->stopProcessing(plugin_); });
            processing_ = false;
        }
        if (active_) {
            CallPlugin("deactivate", [&] { plugin_->deactivate(plugin_); });
            active_ = false;
            NoteClapActivated(false);
        }
    }

    const Plugin* plugin_;
    ClapPortLayout layout_;
    const Params* params_ = nullptr;
    const Gui* gui_ = nullptr;
    bool editorMade_ = false;  // gui.create answered true; destroyed on close
    CBlockEvents events_;
    bool active_ = false;
    bool processing_ = false;
    int64_t steadyTime_ = 0;
    FlaggedOutputs flagged_;
};

std::unique_ptr<CTestedInstance> OpenPlugin(void* context, CCountedStringW* why, bool* skipped) {
    const auto* source = static_cast<const PluginSource*>(context);
    // A fresh instance for each test, charged to the test names.
    const Plugin* plugin = CreateInitialized(source->factory, source->id, kTestInstance, why);
    if (!plugin) {
        return nullptr;
    }
    // The functions every processing test calls are checked once here; when any is not code the
    // instance is destroyed and the test is not skipped but fails with the reason.
    if (!AreCode(plugin->activate, plugin->deactivate, plugin->startProcessing,
                 plugin->stopProcessing, plugin->process)) {
        *skipped = false;
        *why = Format(L"Its activate, start_processing or process is not code");
        Destroy(plugin, kTestInstance);
        return nullptr;
    }
    // The wrapper takes the instance and its port layout as read now.
    return std::make_unique<CTestedClapPlugin>(plugin, ReadClapPortLayout(plugin));
}

}  // namespace

void RunClapPluginTests(HMODULE module, const CCountedStringW& id, const CheckPlan& plan) {
    // Deep tests run only for a full plan.
    if (!plan.full) {
        return;
    }
    CCountedStringW why;
    const PluginFactory* factory = FindClapFactory(module, &why);
    if (!factory) {
        // The factory is found afresh here, with the reason discarded.
        return;  // the first use's create step said why
    }
    // Kept alive until RunDeepTests returns, since source.id points into it.
    const CCountedStringA utf8 = ToUtf8(id.Get() ? id.Get() : L"");
    PluginSource source = {factory, utf8.Get()};
    RunDeepTests(plan, module, OpenPlugin, &source);
}
