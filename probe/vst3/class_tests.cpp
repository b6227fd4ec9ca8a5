/*
 * Runs the deeper tests on fresh instances of one VST 3 class of a module. RunModuleClassTests
 * hands RunDeepTests the OpenComponent opener and a ClassSource holding the module and the parsed
 * class id. Each call of OpenComponent builds a new CTestedComponent from a new plug-in factory,
 * component and audio processor. CTestedComponent adapts that component to the CTestedInstance
 * calls the tests make. Prepare sets it up and switches it on, Process lays the caller's flat
 * channel arrays out as the component's buses, and the state, editor, parameter and program calls
 * map onto the component, its view and its edit controller. Parameter changes queued by
 * SelectProgram ride along with the next processed block.
 */
#include "probe/vst3/class_tests.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/text.h"
#include "probe/check/deep_tests.h"
#include "probe/vst3/audio_process_check.h"
#include "probe/vst3/check_call.h"
#include "probe/vst3/component_instance.h"
#include "probe/vst3/controller_check.h"
#include "probe/vst3/plug_frame.h"
#include "probe/vst3/plugin_object.h"
#include "probe/vst3/process_data.h"
#include "probe/vst3/state_stream.h"

namespace {

using namespace vst3;

// The names its create, initialize, terminate and release calls carry, marked so that they are
// told apart from the first use's own calls.
constexpr ComponentCalls kTestComponent = {
    "IPluginFactory::createInstance (for a test)", "IComponent::initialize (for a test)",
    "IComponent::terminate (for a test)", "IComponent::release (for a test)"};

// What OpenComponent receives as its opaque context: the module to take the factory from and the
// class id to create.
struct ClassSource {
    HMODULE module;
    unsigned char cid[16];
};

// The sum of the channels over all buses, which is the width of the flat channel arrays the tests
// pass in.
int Total(const std::vector<int32>& buses) {
    int total = 0;
    for (int32 channels : buses) {
        total += channels;
    }
    return total;
}

// Each bus's buffers over a slice of the channels, in bus order.
void PointAt(AudioBusBuffers* bus, float* const* channels) {
    bus->channelBuffers32 = const_cast<float**>(channels);
}
void PointAt(AudioBusBuffers* bus, double* const* channels) {
    bus->channelBuffers64 = const_cast<double**>(channels);
}

// Bus b starts where the buses before it end: for buses {2, 1}, the first gets channels[0] and [1]
// and the second gets channels[2]. A trailing empty entry follows, so the bus count is size() - 1.
template <typename Sample>
std::vector<AudioBusBuffers> LayBuses(const std::vector<int32>& buses, Sample* const* channels) {
    std::vector<AudioBusBuffers> buffers;
    int first = 0;
    for (int32 count : buses) {
        AudioBusBuffers bus = {};
        bus.numChannels = count;
        PointAt(&bus, channels + first);
        buffers.push_back(bus);
        first += count;
    }
    buffers.push_back(AudioBusBuffers{});  // never an empty vector's data()
    return buffers;
}

// A text the plug-in wrote into a 128-character field.
CCountedStringW FieldText(const char16* field) {
    int n = 0;
    // Stops at the first NUL or after 128 characters, whichever comes first, so a field the
    // plug-in left unterminated is not read past its end.
    while (n < 128 && field[n]) {
        ++n;
    }
    CCountedStringW text;
    // Reinterpreted as wchar_t, which is 16 bits on Windows, as char16 is.
    text.Assign(reinterpret_cast<const wchar_t*>(field), n);
    return text;
}

// Owns one created component with its processor, its factory and an optional controller until
// destruction. active_ and processing_ record what is switched on, so Stop undoes only that.
class CTestedComponent : public CTestedInstance {
  public:
    CTestedComponent(IPluginFactory* factory, IComponent* component, IAudioProcessor* processor)
        : factory_(factory),
          component_(component),
          processor_(processor),
          layout_(ReadVst3BusLayout(component)) {
        CCountedStringW why;  // the first use's controller step told it
        // Without a controller, parameters_ stays empty and OpenEditor reports that there is no
        // editor.
        if (OpenVst3Controller(factory_, component_, &controller_, &why) &&
            controller_.controller) {
            ReadParameterFacts();
        }
        tresult answer = kResultFalse;
        // Asked once here; ProcessesDoubles answers from this result for the instance's whole
        // life.
        CheckCall("IAudioProcessor::canProcessSampleSize",
                  [&] { answer = processor_->canProcessSampleSize(kSample64); });
        doublesOffered_ = answer == kResultOk;
    }
    // Switches off first, then releases in reverse of creation: controller, processor, component,
    // and the factory last.
    ~CTestedComponent() override {
        Stop();
        ReleaseVst3Controller(&controller_);
        ReleasePluginObject(processor_, "IAudioProcessor::release (for a test)");
        EndVst3Component(component_, kTestComponent);
        ReleasePluginObject(factory_, "IPluginFactory::release");
    }

    bool Prepare(int32_t rate, int mostFrames, bool, CCountedStringW* why) override {
        // Stops first, so that processing is set up again while the component is inactive, as a
        // second Prepare with a new rate needs.
        Stop();
        bool arranged = false;
        if (!PrepareVst3Processing(component_, processor_, layout_, rate, mostFrames, &arranged,
                                   why, doubles_ ? kSample64 : kSample32)) {
            return false;
        }
        tresult answer = kResultFalse;
        CheckCall("IComponent::setActive (on)", [&] { answer = component_->setActive(1); });
        if (answer != kResultOk) {
            *why = Format(L"Its setActive (on) answered 0x%08X", answer);
            return false;
        }
        // Set before setProcessing, so Stop switches the component off even if processing never
        // started.
        active_ = true;
        CheckCall("IAudioProcessor::setProcessing (on)",
                  [&] { answer = processor_->setProcessing(1); });
        // A refused setProcessing is not fatal; processing_ stays false, so Stop will not ask to
        // switch it off.
        processing_ = answer == kResultOk;
        return true;
    }
    int Inputs() const override { return Total(layout_.inputs); }
    int Outputs() const override { return Total(layout_.outputs); }
    void Process(float* const* in, float* const* out, int frames, const char* call) override {
        ProcessBlock(in, out, frames, call, kSample32);
    }
    bool ProcessesDoubles() const override { return doublesOffered_; }
    void ProcessDoubles(double* const* in, double* const* out, int frames,
                        const char* call) override {
        ProcessBlock(in, out, frames, call, kSample64);
    }
    template <typename Sample>
    void ProcessBlock(Sample* const* in, Sample* const* out, int frames, const char* call,
                      int32 sampleSize) {
        std::vector<AudioBusBuffers> inputs = LayBuses(layout_.inputs, in);
        std::vector<AudioBusBuffers> outputs = LayBuses(layout_.outputs, out);
        // The counter is incremented before use, so each block across all tests on this instance
        // gets a new, rising number.
        ProcessContext context = FreeRunningContext(++block_);
        ProcessData data = {};
        data.processMode = kRealtime;
        data.symbolicSampleSize = sampleSize;
        data.numSamples = frames;
        data.numInputs = static_cast<int32>(inputs.size() - 1);
        data.numOutputs = static_cast<int32>(outputs.size() - 1);
        data.inputs = inputs.data();
        data.outputs = outputs.data();
        // Each queued change becomes one point at its sample offset in this block's input changes,
        // and then the queue empties, so each change reaches exactly one process call.
        changesIn_.Clear();
        for (const ParameterChange& change : changes_) {
            int32 index = 0;
            int32 point = 0;
            changesIn_.addParameterData(parameters_[change.parameter].id, index)
                ->addPoint(change.offset, change.value, point);
        }
        changes_.clear();
        changesOut_.Clear();
        data.inputParameterChanges = &changesIn_;
        data.outputParameterChanges = &changesOut_;
        data.inputEvents = &inEvents_;
        data.outputEvents = &outEvents_;
        data.processContext = &context;
        outEvents_.Clear();
        // The call text comes from the test, so a crash is charged to the test's own step.
        CallPlugin(call, [&] { processor_->process(data); });
        // Rebuilt after every block. Each output bus's silence bits are shifted to its first
        // channel's place in the flat output, so buses {2, 2} put the second bus's flags at bits 2
        // and 3. A bus starting at channel 64 or later adds no bits.
        flagged_ = {0, false, "silenceFlags"};
        int first = 0;
        for (size_t b = 0; b + 1 < outputs.size(); ++b) {
            if (first < 64) {
                flagged_.channels |= outputs[b].silenceFlags << first;
            }
            first += outputs[b].numChannels;
        }
    }
    FlaggedOutputs LastFlaggedOutputs() const override { return flagged_; }

    bool KeepsState() const override { return true; }
    // The bytes the stream collected are handed back even when getState failed; only the return
    // value tells whether it succeeded.
    bool SaveState(std::vector<char>* bytes, const char* call) override {
        CStateStream stream;
        tresult answer = kResultFalse;
        CheckCall(call, [&] { answer = component_->getState(&stream); });
        *bytes = stream.Bytes();
        return answer == kResultOk;
    }
    // setState reads from a stream built over the saved bytes; only kResultOk counts as taken.
    Taken LoadState(const std::vector<char>& bytes, const char* call) override {
        CStateStream stream(bytes, statePiece_);
        tresult answer = kResultFalse;
        CheckCall(call, [&] { answer = component_->setState(&stream); });
        return answer == kResultOk ? Taken::kYes : Taken::kNo;
    }
    bool ReadsStateFromStream() const override { return true; }

    void SwitchOff() override { Stop(); }

    // The possible outcomes: no controller or no view sets *none; a view failing the method check
    // sets only *why; a view that cannot embed in an HWND sets both and is released; a failed
    // attached sets *why and the view is closed.
    bool OpenEditor(void* parent, int* width, int* height, bool* none,
                    CCountedStringW* why) override {
        IPlugView* view = nullptr;
        if (controller_.controller) {
            CheckCall("IEditController::createView",
                      [&] { view = controller_.controller->createView(kEditorViewName); });
        }
        if (!view) {
            *none = true;
            return false;
        }
        if (!IsPluginObject(view, kPlugViewMethods)) {
            *why = Format(L"its createView answered an invalid view");
            return false;
        }
        tresult answer = kResultFalse;
        CheckCall("IPlugView::isPlatformTypeSupported",
                  [&] { answer = view->isPlatformTypeSupported(kPlatformTypeHwnd); });
        if (answer == kResultOk) {
            frame_ = std::make_unique<CPlugFrame>(static_cast<HWND>(parent));
            CheckCall("IPlugView::setFrame", [&] { view->setFrame(frame_.get()); });
            CheckCall("IPlugView::attached",
                      [&] { answer = view->attached(parent, kPlatformTypeHwnd); });
            // view_ is set before the answer is checked, so CloseEditor can remove and release a
            // view whose attached failed.
            view_ = view;
            if (answer != kResultOk) {
                *why = Format(L"its attached answered 0x%08X", answer);
                CloseEditor();
                return false;
            }
            // The size is read only after attaching; *width and *height keep their old values if
            // getSize fails.
            ReadViewSize(width, height);
            return true;
        }
        *none = true;
        *why = Format(L"its editor cannot be embedded in a window (HWND)");
        AnnounceCheckCall("IPlugView::release");
        ReleasePluginObject(view, "IPlugView::release");
        return false;
    }
    // Undoes OpenEditor in reverse order: removed, then frame detached, then release. view_ is
    // cleared, so a second call does nothing; frame_ stays until the next open replaces it.
    void CloseEditor() override {
        if (!view_) {
            return;
        }
        CheckCall("IPlugView::removed", [&] { view_->removed(); });
        CheckCall("IPlugView::setFrame (none)", [&] { view_->setFrame(nullptr); });
        AnnounceCheckCall("IPlugView::release");
        ReleasePluginObject(view_, "IPlugView::release");
        view_ = nullptr;
    }
    // Needs an open editor. Answers not offered when canResize is not kResultOk. Otherwise
    // checkSizeConstraint may adjust the rect before onSize, and the size actually taken is read
    // back with getSize.
    Spoken ResizeEditor(int width, int height, int* tookWidth, int* tookHeight) override {
        tresult answer = kResultFalse;
        CheckCall("IPlugView::canResize", [&] { answer = view_->canResize(); });
        if (answer != kResultOk) {
            return Spoken::kNotOffered;
        }
        ViewRect* rect = PluginRoom<ViewRect>();
        *rect = {0, 0, width, height};
        CheckCall("IPlugView::checkSizeConstraint", [&] { view_->checkSizeConstraint(rect); });
        CheckCall("IPlugView::onSize", [&] { answer = view_->onSize(rect); });
        ReadViewSize(tookWidth, tookHeight);
        return answer == kResultOk ? Spoken::kYes : Spoken::kNo;
    }

    bool ReadParameter(int index, double* value) override {
        *value = controller_.controller->getParamNormalized(parameters_[index].id);
        return true;
    }
    // A kNotImplemented answer means the conversion is not offered; any other failure counts as a
    // refusal.
    Spoken ValueToText(int index, double value, CCountedStringW* text) override {
        char16* field = PluginRoom<String128>()->text;
        tresult answer = kResultFalse;
        CallPlugin("IEditController::getParamStringByValue", [&] {
            answer =
                controller_.controller->getParamStringByValue(parameters_[index].id, value, field);
        });
        if (answer != kResultOk) {
            return answer == kNotImplemented ? Spoken::kNotOffered : Spoken::kNo;
        }
        *text = FieldText(field);
        return Spoken::kYes;
    }
    Spoken TextToValue(int index, const CCountedStringW& text, double* value) override {
        String128* field = PluginRoom<String128>();
        // Longer text is cut to 127 characters.
        const int length = std::min(text.Length(), 127);
        memcpy(field->text, text.Get(), length * sizeof(char16));
        tresult answer = kResultFalse;
        CallPlugin("IEditController::getParamValueByString", [&] {
            answer = controller_.controller->getParamValueByString(parameters_[index].id,
                                                                   field->text, *value);
        });
        return answer == kResultOk         ? Spoken::kYes
               : answer == kNotImplemented ? Spoken::kNotOffered
                                           : Spoken::kNo;
    }
    bool TouchFromWindow(int index, double value) override {
        controller_.controller->setParamNormalized(parameters_[index].id, value);
        return true;
    }
    // Its program-change parameter's steps, switched as a host's program
    // list does: the controller's value, and the change with the next block.
    int Programs() const override {
        const int at = ProgramParameter();
        return at < 0 ? 0 : parameters_[at].steps + 1;
    }
    // Meant only for when Programs() is above zero. Program 2 with stepCount 3 maps to 2 / 3 ≈
    // 0.667. The value is set on the controller at once, queued at offset 0 for the next block,
    // and its text is read back as the name.
    bool SelectProgram(int index, CCountedStringW* name, const char* call) override {
        const int at = ProgramParameter();
        const double value = static_cast<double>(index) / parameters_[at].steps;
        CheckCall(call,
                  [&] { controller_.controller->setParamNormalized(parameters_[at].id, value); });
        changes_.push_back({at, 0, value});
        ValueToText(at, value, name);
        return true;
    }

  private:
    // The index of the first parameter flagged as program change, or -1 when none is.
    int ProgramParameter() const {
        for (size_t i = 0; i < parameters_.size(); ++i) {
            if (parameters_[i].programChange) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    struct String128 {
        char16 text[128];
    };
    // Bound on the number of parameters read, so a nonsense count cannot make the loop run without
    // end.
    static constexpr int32 kMostParameters = 100000;

    void ReadViewSize(int* width, int* height) {
        ViewRect* size = PluginRoom<ViewRect>();
        tresult answer = kResultFalse;
        CheckCall("IPlugView::getSize", [&] { answer = view_->getSize(size); });
        if (answer == kResultOk) {
            *width = size->right - size->left;
            *height = size->bottom - size->top;
        }
    }

    // Reads each parameter's info into parameters_ and skips indices the plug-in refuses, so a
    // list index can differ from the plug-in's index; calls therefore address parameters by their
    // id.
    void ReadParameterFacts() {
        IEditController* controller = controller_.controller;
        int32 count = 0;
        CallPlugin("IEditController::getParameterCount",
                   [&] { count = controller->getParameterCount(); });
        for (int32 i = 0; i < count && i < kMostParameters; ++i) {
            ParameterInfo* info = PluginRoom<ParameterInfo>();
            tresult answer = kResultFalse;
            CallPlugin("IEditController::getParameterInfo",
                       [&] { answer = controller->getParameterInfo(i, *info); });
            if (answer != kResultOk) {
                continue;  // the first use's controller step counts these
            }
            TestedParameter p;
            p.id = info->id;
            p.name = FieldText(info->title);
            p.defaultValue = info->defaultNormalizedValue;
            // ParameterInfo always carries a default, so hasDefault is set for every parameter.
            p.hasDefault = true;
            p.steps = info->stepCount;
            p.bypass = (info->flags & kParameterIsBypass) != 0;
            // Requiring steps above 0 keeps SelectProgram's division by steps from being a
            // division by zero.
            p.programChange = (info->flags & kParameterIsProgramChange) != 0 && p.steps > 0;
            p.readOnly = (info->flags & kParameterIsReadOnly) != 0;
            parameters_.push_back(p);
        }
    }

    // Turns processing off before deactivating, the reverse of Prepare; each flag is cleared, so
    // repeated calls do nothing.
    void Stop() {
        if (processing_) {
            CheckCall("IAudioProcessor::setProcessing (off)",
                      [&] { processor_->setProcessing(0); });
            processing_ = false;
        }
        if (active_) {
            CheckCall("IComponent::setActive (off)", [&] { component_->setActive(0); });
            active_ = false;
        }
    }

    IPluginFactory* factory_;
    IComponent* component_;
    IAudioProcessor* processor_;
    Vst3BusLayout layout_;
    Vst3Controller controller_;
    // The silence flags of the last processed block, as LastFlaggedOutputs returns them.
    FlaggedOutputs flagged_;
    bool doublesOffered_ = false;
    IPlugView* view_ = nullptr;  // the editor's, while open
    std::unique_ptr<CPlugFrame> frame_;
    CEventList inEvents_, outEvents_;
    CParameterChanges changesIn_, changesOut_;
    bool active_ = false;
    bool processing_ = false;
    // Counts the processed blocks; each block's process context is built from it.
    int block_ = 0;
};

// Builds one instance for a test from the ClassSource context. On failure it releases what it
// created and returns null, with *why set by the failing call. A component without an audio
// processor is marked skipped. On success the new CTestedComponent owns the factory, the component
// and the processor.
std::unique_ptr<CTestedInstance> OpenComponent(void* context, CCountedStringW* why, bool* skipped) {
    const auto* source = static_cast<const ClassSource*>(context);
    IPluginFactory* factory = TakeVst3Factory(source->module, why);
    IComponent* component =
        factory ? CreateVst3Component(factory, source->cid, kTestComponent, why) : nullptr;
    if (!component) {
        ReleasePluginObject(factory, "IPluginFactory::release");
        return nullptr;
    }
    auto* processor = QueryPluginInterface<IAudioProcessor>(
        component, kAudioProcessorIid, kAudioProcessorMethods, "IComponent::queryInterface");
    if (!processor) {
        *skipped = true;
        *why = Format(L"it has no audio processor");
        EndVst3Component(component, kTestComponent);
        ReleasePluginObject(factory, "IPluginFactory::release");
        return nullptr;
    }
    return std::make_unique<CTestedComponent>(factory, component, processor);
}

}  // namespace

// Runs only for a full plan and a class id that parses; a missing id is parsed as empty text.
// OpenComponent gets the address of this local source, which lives until RunDeepTests returns.
void RunModuleClassTests(HMODULE module, const ModuleResult& described, const CheckPlan& plan) {
    ClassSource source = {module, {}};
    if (!plan.full || !ParseClassId(described.cid.Get() ? described.cid.Get() : L"", source.cid)) {
        return;  // the first use's create step said why
    }
    RunDeepTests(plan, module, OpenComponent, &source);
}
