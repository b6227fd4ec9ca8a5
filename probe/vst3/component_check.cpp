/*
 * Drives one VST 3 class through a host's first use. CheckModuleClassFirstUse creates and
 * initializes a component, queries its audio processor, and runs the audio set-up and activation
 * steps. It then runs the controller, state and editor checks and releases everything in order.
 * Each stage is a named check step; when one fails, the steps that depend on it are skipped with a
 * reason instead of ending the check, so the class is still taken down. CheckModuleFirstUse
 * chooses the classes a request's result covers and runs the deeper class tests after each first
 * use.
 */
#include "probe/vst3/component_check.h"

#include <cwchar>
#include <initializer_list>

#include "channel/message_channel.h"
#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/vst3/audio_process_check.h"
#include "probe/vst3/check_call.h"
#include "probe/vst3/class_tests.h"
#include "probe/vst3/component_instance.h"
#include "probe/vst3/controller_check.h"
#include "probe/vst3/editor_check.h"
#include "probe/vst3/plugin_object.h"

namespace {

using namespace vst3;

// Matched as a substring of the class's subcategory text, so any subcategory list that contains
// this word counts.
constexpr wchar_t kInstrumentCategory[] = L"Instrument";

// Each named step is reported as skipped with the same reason, so the report still lists every
// step that depended on the one that failed.
void SkipSteps(std::initializer_list<const char*> steps, const wchar_t* why) {
    for (const char* step : steps) {
        SkipCheckStep(step, why);
    }
}

// A step of one call that answers whether it did what was asked; false
// (the step failed) when it answered an error. Some answers mean only that
// the plug-in has nothing to do there.
template <typename Call>
bool AnsweringStep(const char* name, const char* call, Call body,
                   std::initializer_list<tresult> fine = {kResultOk}) {
    CCheckStep step(name);
    // If the body never assigns it, kResultFalse stands and is reported as a failure unless it is
    // listed as fine.
    tresult answer = kResultFalse;
    CheckCall(call, [&] { answer = body(); });
    // Any answer in fine passes. For example, setProcessing with {kResultOk, kNotImplemented}
    // passes on kNotImplemented, so processing still runs.
    for (tresult ok : fine) {
        if (answer == ok) {
            return true;
        }
    }
    step.Fail(Format(L"Its %S answered 0x%08X", call, answer));
    return false;
}

// A class is an instrument when it has at least one event input bus or its subcategories mention
// Instrument. Null subcategories leave only the bus rule.
bool IsInstrument(const ModuleResult& described, const Vst3BusLayout& layout) {
    const wchar_t* categories = described.subCategories.Get();
    return layout.eventInputs > 0 || (categories && wcsstr(categories, kInstrumentCategory));
}

// setActive (on), setProcessing (on), process, setProcessing (off) and
// setActive (off): what did not start is not stopped. Hosts go on when
// setProcessing is not implemented, as the component may have nothing to
// do there.
void CheckActivation(IComponent* component, IAudioProcessor* processor, const Vst3BusLayout& layout,
                     bool instrument) {
    if (!AnsweringStep("setActive (on)", "IComponent::setActive (on)",
                       [&] { return component->setActive(1); })) {
        // A refused activation skips all four later steps, including setActive (off), because
        // nothing was started that would need stopping.
        SkipSteps({"setProcessing (on)", "process", "setProcessing (off)", "setActive (off)"},
                  L"it was not activated");
        return;
    }
    // kNotImplemented counts as started, so process still runs for a plug-in that does not
    // implement setProcessing.
    if (AnsweringStep("setProcessing (on)", "IAudioProcessor::setProcessing (on)",
                      [&] { return processor->setProcessing(1); }, {kResultOk, kNotImplemented})) {
        CheckVst3Processing(processor, layout, instrument);
        // Stopping is tried only after starting succeeded. Its answer is reported but does not
        // change what follows.
        AnsweringStep("setProcessing (off)", "IAudioProcessor::setProcessing (off)",
                      [&] { return processor->setProcessing(0); }, {kResultOk, kNotImplemented});
    } else {
        SkipSteps({"process", "setProcessing (off)"}, L"its processing did not start");
    }
    // Deactivation follows every successful activation, whether or not processing started.
    AnsweringStep("setActive (off)", "IComponent::setActive (off)",
                  [&] { return component->setActive(0); });
}

// "setup", then the activation steps when it was set up.
void CheckAudio(const ModuleResult& described, IComponent* component, IAudioProcessor* processor) {
    // Stays default-built when there is no processor; setUp then stays false, so the layout is
    // never used.
    Vst3BusLayout layout;
    bool setUp = false;
    {
        // The inner scope closes the setup step before the activation steps begin, so each is
        // reported on its own.
        CCheckStep step("setup");
        if (!processor) {
            step.Fail(Format(L"It has no audio processor (IAudioProcessor)"));
        } else {
            layout = ReadVst3BusLayout(component);
            // Set-up reports into this step. The layout read here is reused for processing and for
            // deciding whether the class is an instrument.
            setUp = SetUpVst3Processing(component, processor, layout, &step);
        }
    }
    if (!setUp) {
        SkipSteps({"setActive (on)", "setProcessing (on)", "process", "setProcessing (off)",
                   "setActive (off)"},
                  processor ? L"it was not set up" : L"it has no audio processor");
        return;
    }
    CheckActivation(component, processor, layout, IsInstrument(described, layout));
}

}  // namespace

void CheckModuleClassFirstUse(HMODULE module, const ModuleResult& described) {
    // Without a cid the empty text fails to parse, so the create step fails and shows an empty id.
    const wchar_t* cidText = described.cid.Get() ? described.cid.Get() : L"";
    LogInfo(L"Checking class %s...\n", cidText);
    // Stays zero-filled unless parsing succeeds. It is kept for the state check, which makes a
    // second component from the same id.
    unsigned char cid[16] = {};
    IPluginFactory* factory = nullptr;
    IComponent* component = nullptr;
    {
        CCheckStep step("create");
        CCountedStringW why;
        if (!ParseClassId(cidText, cid)) {
            why = Format(L"Not a class id: \"%s\"", cidText);
        } else {
            factory = TakeVst3Factory(module, &why);
        }
        // Creation is tried only once there is a factory. why then holds whichever failure came
        // first: the id, the factory or the creation.
        component = factory ? CreateVst3Component(factory, cid, kCheckedComponent, &why) : nullptr;
        if (!component) {
            step.Fail(why);
        } else {
            step.Note(described.cid);
        }
    }
    if (!component) {
        // Only the factory reference can be held here, if one was taken at all.
        ReleasePluginObject(factory, "IPluginFactory::release");
        return;
    }
    // May be null; CheckAudio then fails the setup step and skips the activation steps.
    auto* processor = QueryPluginInterface<IAudioProcessor>(
        component, kAudioProcessorIid, kAudioProcessorMethods, "IComponent::queryInterface");
    CheckAudio(described, component, processor);
    // held keeps the controller and any connection points until release, so the state and editor
    // checks use the same controller.
    Vst3Controller held = CheckVst3Controller(factory, component);
    CheckVst3State(factory, cid, component, held.controller);
    CheckVst3Editor(held.controller);
    // Opened last, so every call below is charged to the release step. The controller is undone
    // before the component is terminated, and the factory, which made both, is released last.
    CCheckStep step("release");
    ReleaseVst3Controller(&held);
    CheckCall("IComponent::terminate", [&] { component->terminate(); });
    AnnounceCheckCall("IAudioProcessor::release");
    ReleasePluginObject(processor, "IAudioProcessor::release");
    AnnounceCheckCall("IComponent::release");
    ReleasePluginObject(component, "IComponent::release");
    AnnounceCheckCall("IPluginFactory::release");
    ReleasePluginObject(factory, "IPluginFactory::release");
}

void CheckModuleFirstUse(HMODULE module, const ModuleResult& result, const CheckPlan& plan) {
    // Pairs each class's first use with the deeper class tests, in that order.
    auto checkOne = [&](const ModuleResult& one) {
        CheckModuleClassFirstUse(module, one);
        RunModuleClassTests(module, one, plan);
    };
    if (result.isClass) {
        checkOne(result);
        return;
    }
    // For a result that describes several classes, only entries that are classes described without
    // an error are checked; others are passed over without a report.
    if (!result.described.empty()) {
        for (const auto& one : result.described) {
            if (one->isClass && one->error.IsEmpty()) {
                checkOne(*one);
            }
        }
        return;
    }
    // Otherwise only the listed ids are known. Each is wrapped in a minimal result holding isClass
    // and cid alone, so with no subcategories an instrument is judged by event inputs only.
    for (int i = 0; i < result.classes.Count(); ++i) {
        ModuleResult listed;
        listed.isClass = true;
        listed.cid = result.classes[i]->id;
        checkOne(listed);
    }
}
