/*
 * Runs the first-use check of one CLAP plug-in the way a host drives it: create and init one
 * instance, activate and process it, read its parameters, save its state and restore it into a
 * second instance, embed and picture its editor, then destroy it. Each stage is a CCheckStep that
 * notes, fails or skips, and every call into the plug-in goes through CallPlugin under a name used
 * on the crash path. A stage that did not happen makes the stages that depend on it skip rather
 * than fail. Pending main-thread callback requests are dropped before each plug-in and served
 * while its editor runs.
 */
#include "probe/clap/plugin_check.h"

#include <cmath>
#include <initializer_list>

#include "channel/message_channel.h"
#include "channel/message_pump.h"
#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/check/editor_frame.h"
#include "probe/check/signal_run.h"
#include "probe/check/host_contract.h"
#include "probe/clap/clap_host.h"
#include "probe/clap/memory_stream.h"
#include "probe/clap/plugin_extension.h"
#include "probe/clap/plugin_file_probe.h"
#include "probe/clap/plugin_instance.h"
#include "probe/clap/plugin_tests.h"
#include "probe/clap/process_check.h"

namespace {

using namespace clap;

// A count above this is treated as nonsense and fails the step before any get_info loop runs.
constexpr uint32_t kMostParams = 100000;
// Ten rounds with 10 ms sleeps give the editor at least 100 ms to draw before it is pictured.
constexpr int kEditorIdles = 10;
constexpr DWORD kEditorIdleMs = 10;

constexpr InstanceCalls kCheckedInstance = {"create_plugin", "init", "destroy"};
constexpr InstanceCalls kStateInstance = {"create_plugin (for the state)", "init (for the state)",
                                          "destroy (for the state)"};

void SkipSteps(std::initializer_list<const char*> steps, const wchar_t* why) {
    for (const char* step : steps) {
        SkipCheckStep(step, why);
    }
}

// A call that answers whether it did what was asked: the step fails when
// it did not, or when the plug-in's function is not code.
template <typename Function, typename Call>
bool CallThatAnswers(CCheckStep* step, const char* name, Function function, Call call) {
    // The pointer is checked before it is called; a pointer that is not code fails the step and is
    // never called.
    if (!AreCode(function)) {
        step->Fail(Format(L"Its %S is not code", name));
        return false;
    }
    bool done = false;
    CallPlugin(name, [&] { done = call(); });
    if (!done) {
        step->Fail(Format(L"Its %S answered false", name));
    }
    return done;
}

// A step of one call that answers nothing.
template <typename Function, typename Call>
void OneCallStep(const char* name, Function function, Call call) {
    CCheckStep step(name);
    if (!AreCode(function)) {
        step.Fail(Format(L"Its %S is not code", name));
        return;
    }
    CallPlugin(name, [&] { call(); });
}

// activate (its ports read first, for the buffers), start_processing,
// process, stop_processing and deactivate: what did not start is not
// stopped.
void CheckActivation(const Plugin* plugin) {
    bool active = false;
    ClapPortLayout layout;
    {
        CCheckStep step("activate");
        // The ports are read before activate so that processing has its buffer layout; activate
        // asks for blocks of 1 to kCheckBlockFrames frames.
        layout = ReadClapPortLayout(plugin);
        active = CallThatAnswers(&step, "activate", plugin->activate, [&] {
            return plugin->activate(plugin, kCheckSampleRate, 1, kCheckBlockFrames);
        });
        if (active) {
            // Only an activate that answered true is counted, which keeps the
            // NoteClapActivated(false) after deactivate balanced.
            NoteClapActivated(true);
            step.Note(
                Format(L"%i Hz, 1 to %i frames a block", kCheckSampleRate, kCheckBlockFrames));
        }
    }
    // Without activation, none of the later calls may be made, so each is skipped with this
    // reason.
    if (!active) {
        SkipSteps({"start_processing", "process", "stop_processing", "deactivate"},
                  L"it was not activated");
        return;
    }
    bool processing = false;
    {
        CCheckStep step("start_processing");
        CAudioThreadScope audio;  // start and stop are calls of the audio thread
        processing = CallThatAnswers(&step, "start_processing", plugin->startProcessing,
                                     [&] { return plugin->startProcessing(plugin); });
    }
    if (processing) {
        CheckClapProcessing(plugin, layout);
        CAudioThreadScope audio;
        OneCallStep("stop_processing", plugin->stopProcessing,
                    [&] { plugin->stopProcessing(plugin); });
    } else {
        SkipSteps({"process", "stop_processing"}, L"its processing did not start");
    }
    // deactivate follows every activate that answered true, whether or not processing started.
    OneCallStep("deactivate", plugin->deactivate, [&] { plugin->deactivate(plugin); });
    NoteClapActivated(false);
}

// Every parameter's facts and value, as a host reads them to show and
// automate them.
void CheckParams(const Plugin* plugin) {
    CCheckStep step("params");
    // A missing extension skips the step; only count, get_info and get_value must be code, as they
    // are the only params functions called here.
    const auto* params = PluginExtension<Params>(plugin, kParamsId);
    if (!params) {
        step.Skip(Format(L"it has no params extension"));
        return;
    }
    if (!AreCode(params->count, params->getInfo, params->getValue)) {
        step.Fail(Format(L"Its params extension holds a function that is not code"));
        return;
    }
    uint32_t count = 0;
    CallPlugin("params.count", [&] { count = params->count(plugin); });
    // The count is checked before the loop, so a huge count cannot drive that many get_info calls.
    if (count > kMostParams) {
        step.Fail(Format(L"It reports %u parameters", count));
        return;
    }
    int noInfo = 0, noValue = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ParamInfo* info = GuardedRoom<ParamInfo>();
        bool got = false;
        CallPlugin("params.get_info", [&] { got = params->getInfo(plugin, i, info); });
        double value = 0.0;
        bool valued = false;
        if (got) {
            // get_value is asked by the id that get_info gave, not by index, and only when
            // get_info answered true.
            const uint32_t id = info->id;
            CallPlugin("params.get_value", [&] { valued = params->getValue(plugin, id, &value); });
        }
        noInfo += got ? 0 : 1;
        // A value is unusable when get_value answers false or gives NaN or an infinity; a
        // parameter without facts is not counted here again. Example: with 3 parameters, one with
        // no info and one giving NaN, the counts are 1 and 1.
        noValue += got && !(valued && std::isfinite(value)) ? 1 : 0;
    }
    step.Note(Format(L"%u parameters", count));
    // Missing facts or values give a warning, not a failure; the step still notes its count.
    if (noInfo > 0 || noValue > 0) {
        CheckWarning(Format(L"Of its %u parameters, %i gave no facts and %i no usable value", count,
                            noInfo, noValue));
    }
}

const State* UsableState(const Plugin* plugin) {
    const auto* state = PluginExtension<State>(plugin, kStateId);
    // The extension is used only when both save and load are code; otherwise it counts as absent.
    return state && AreCode(state->save, state->load) ? state : nullptr;
}

bool SaveState(const Plugin* plugin, const State* state, const char* call,
               CMemoryOutputStream* into) {
    bool saved = false;
    CallPlugin(call, [&] { saved = state->save(plugin, into->Stream()); });
    return saved;
}

// The state saved, loaded into a fresh instance and saved from it again:
// what a project reopened gets back.
void CheckState(const PluginFactory* factory, const char* id, const Plugin* plugin) {
    CCheckStep step("state");
    const State* state = UsableState(plugin);
    if (!state) {
        step.Skip(Format(L"it has no state extension"));
        return;
    }
    CMemoryOutputStream saved;
    if (!SaveState(plugin, state, "state.save", &saved)) {
        step.Fail(Format(L"Its state.save answered false"));
        return;
    }
    CCountedStringW why;
    // A second instance with its own call names, so a crash inside it is not charged to the
    // checked instance.
    const Plugin* fresh = CreateInitialized(factory, id, kStateInstance, &why);
    if (!fresh) {
        step.Fail(why);
        return;
    }
    const State* freshState = UsableState(fresh);
    // input keeps a reference to saved's bytes, so saved must outlive it, which it does in this
    // scope.
    CMemoryInputStream input(saved.Bytes());
    CMemoryOutputStream readBack;
    bool loaded = false;
    if (freshState) {
        CallPlugin("state.load", [&] { loaded = freshState->load(fresh, input.Stream()); });
    }
    // The second save is made only after a load answered true, from the fresh instance, so
    // readBack holds what the restored state gives.
    const bool savedAgain =
        loaded && SaveState(fresh, freshState, "state.save (restored)", &readBack);
    Destroy(fresh, kStateInstance);
    if (!loaded) {
        step.Fail(freshState ? Format(L"Its state.load answered false")
                             : Format(L"A new instance has no state extension"));
        return;
    }
    const int size = static_cast<int>(saved.Bytes().size());
    step.Note(Format(L"%i bytes", size));
    // A failed second save or any differing byte gives a warning, not a failure; the note shows
    // both sizes, for example "118 of 120 bytes".
    if (!savedAgain || readBack.Bytes() != saved.Bytes()) {
        CheckWarning(
            Format(L"Its state read back different after it was restored into a new "
                   L"instance (%i of %i bytes)",
                   static_cast<int>(readBack.Bytes().size()), size));
    }
}

// The calls on the main thread the plug-in asked for, as a host's main loop
// makes them.
void ServeCallbackRequests(const Plugin* plugin) {
    // The request is taken even when on_main_thread is not code, so it is dropped rather than kept
    // for later.
    if (TakeCallbackRequest() && AreCode(plugin->onMainThread)) {
        CallPlugin("on_main_thread", [&] { plugin->onMainThread(plugin); });
    }
}

// The editor's window shown in our frame for a few rounds of messages
// (its own among them), pictured, then hidden; false when set_parent
// refused. *noPicture: why there is no picture, for the step's note.
bool ShowEditor(const Plugin* plugin, const Gui* gui, HWND frame, bool* shown, CCheckStep* step,
                CCountedStringW* noPicture) {
    Window window = {};
    window.api = kWindowApiWin32;
    window.win32 = frame;
    bool parented = false;
    CallPlugin("gui.set_parent", [&] { parented = gui->setParent(plugin, &window); });
    if (!parented) {
        return false;
    }
    CallPlugin("gui.show", [&] { *shown = gui->show(plugin); });
    for (int i = 0; i < kEditorIdles; ++i) {
        // Messages are pumped inside CallPlugin because the plug-in's window code runs during the
        // pump; pending on_main_thread requests are served after each round.
        CallPlugin("gui (its window's messages)", [] { PumpMessages(); });
        ServeCallbackRequests(plugin);
        Sleep(kEditorIdleMs);
    }
    *noPicture = PictureEditor(frame, step);
    CallPlugin("gui.hide", [&] { gui->hide(plugin); });
    return true;
}

void CheckEditor(const Plugin* plugin) {
    CCheckStep step("editor");
    const auto* gui = PluginExtension<Gui>(plugin, kGuiId);
    if (!gui) {
        step.Skip(Format(L"it has no gui extension"));
        return;
    }
    if (!AreCode(gui->isApiSupported, gui->create, gui->destroy, gui->getSize, gui->setParent,
                 gui->show, gui->hide)) {
        step.Fail(Format(L"Its gui extension holds a function that is not code"));
        return;
    }
    bool supported = false;
    CallPlugin("gui.is_api_supported",
               [&] { supported = gui->isApiSupported(plugin, kWindowApiWin32, false); });
    if (!supported) {
        step.Skip(Format(L"its editor cannot be embedded in a win32 window"));
        return;
    }
    bool created = false;
    CallPlugin("gui.create", [&] { created = gui->create(plugin, kWindowApiWin32, false); });
    if (!created) {
        step.Fail(Format(L"Its gui.create answered false"));
        return;
    }
    uint32_t width = 0, height = 0;
    bool sized = false;
    // If get_size answers false, width and height stay 0 and the frame is not fitted; this is only
    // noted at the end.
    CallPlugin("gui.get_size", [&] { sized = gui->getSize(plugin, &width, &height); });
    HWND frame = CreateEditorFrame();
    const DWORD frameError = frame ? 0 : GetLastError();
    bool parented = false, shown = false;
    CCountedStringW noPicture;
    if (frame) {
        if (sized) {
            FitEditorFrame(frame, static_cast<int>(width), static_cast<int>(height));
        }
        parented = ShowEditor(plugin, gui, frame, &shown, &step, &noPicture);
    }
    // gui.destroy follows every create that answered true, even when no frame could be made.
    CallPlugin("gui.destroy", [&] { gui->destroy(plugin); });
    if (!frame) {
        step.Fail(Format(L"No window for the editor, err=%lu", frameError));
        return;
    }
    // One more pump after gui.destroy lets the plug-in's windows handle their closing messages
    // before the frame that parents them is destroyed.
    CallPlugin("gui (its window's messages)", [] { PumpMessages(); });
    DestroyWindow(frame);
    if (!parented) {
        step.Fail(Format(L"Its gui.set_parent answered false"));
        return;
    }
    // The note reads, for example, "400x300, gui.show answered false", with noPicture appended as
    // it stands.
    step.Note(Format(L"%ux%u%s%s%s", width, height, sized ? L"" : L", gui.get_size answered false",
                     shown ? L"" : L", gui.show answered false",
                     noPicture.Get() ? noPicture.Get() : L""));
}

}  // namespace

void CheckClapPluginFirstUse(HMODULE module, const CCountedStringW& id) {
    LogInfo(L"Checking plug-in %s...\n", id.Get() ? id.Get() : L"");
    const CCountedStringA utf8 = ToUtf8(id.Get() ? id.Get() : L"");
    TakeCallbackRequest();  // an earlier instance's request is not this one's
    const PluginFactory* factory = nullptr;
    const Plugin* plugin = nullptr;
    {
        CCheckStep step("create");
        CCountedStringW why;
        factory = FindClapFactory(module, &why);
        // Creation is tried only when a factory was found; otherwise why holds FindClapFactory's
        // reason.
        plugin = factory ? CreateInitialized(factory, utf8.Get(), kCheckedInstance, &why) : nullptr;
        if (!plugin) {
            step.Fail(why);
        } else {
            step.Note(id);
        }
    }
    if (!plugin) {
        return;
    }
    // State and editor run after CheckActivation has finished, and the destroy step comes last,
    // after every other step has closed.
    CheckActivation(plugin);
    CheckParams(plugin);
    CheckState(factory, utf8.Get(), plugin);
    CheckEditor(plugin);
    CCheckStep step("destroy");
    Destroy(plugin, kCheckedInstance);
}

void CheckClapFileFirstUse(HMODULE module, const ClapFileResult& result, const CheckPlan& plan) {
    auto checkOne = [&](const CCountedStringW& id) {
        CheckClapPluginFirstUse(module, id);
        RunClapPluginTests(module, id, plan);
    };
    // A result that is itself a plug-in is checked alone.
    if (result.isPlugin) {
        checkOne(result.id);
        return;
    }
    // When there are described entries, only those that are plug-ins with no error are checked,
    // and plugins is not looked at.
    if (!result.described.empty()) {
        for (const auto& one : result.described) {
            if (one->isPlugin && one->error.IsEmpty()) {
                checkOne(one->id);
            }
        }
        return;
    }
    // Otherwise every entry of plugins is checked, with no filter.
    for (int i = 0; i < result.plugins.Count(); ++i) {
        checkOne(result.plugins[i]->id);
    }
}
