/*
 * Finds or creates a component's edit controller, connects the two when the controller is a
 * separate object, hands it a component handler, and reads every parameter. Vst3Controller carries
 * the controller, whether it is separate, and both connection points from OpenVst3Controller
 * through the state and editor checks to ReleaseVst3Controller. That function undoes them in
 * reverse and resets the struct. CheckVst3State saves the component's state, gives it to the
 * controller, restores it into a fresh component and compares what that component writes back.
 */
#include "probe/vst3/controller_check.h"

#include <cmath>
#include <cstring>

#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/check/host_contract.h"
#include "probe/vst3/check_call.h"
#include "probe/vst3/component_instance.h"
#include "probe/vst3/host_application.h"
#include "probe/vst3/plugin_object.h"
#include "probe/vst3/state_stream.h"

namespace {

using namespace vst3;

// A reported count that is negative or above this fails the step before any parameter is read.
constexpr int32 kMostParameters = 100000;

// Wrapped in a struct so it can be placed with PluginRoom and passed by reference as one value.
struct ClassId {
    unsigned char bytes[16];
};

// Takes every edit and restart the controller reports, and does nothing
// with them: the check moves no control. One object for the whole process.
// Each is a call a host takes on its window's thread only.
class CComponentHandler final : public IComponentHandler {
  public:
    // Answers only for the handler and FUnknown ids. A null obj gives kInvalidArgument, and an
    // unknown id clears obj and gives kNoInterface.
    tresult VST3_METHOD queryInterface(const char* iid, void** obj) override {
        if (!obj) {
            return kInvalidArgument;
        }
        const bool known = iid && (memcmp(iid, kComponentHandlerIid.bytes, 16) == 0 ||
                                   memcmp(iid, kFUnknownIid.bytes, 16) == 0);
        *obj = known ? static_cast<IComponentHandler*>(this) : nullptr;
        return known ? kResultOk : kNoInterface;
    }
    // The count is fixed at 1 because g_handler is a static object that the plug-in's release
    // never frees.
    uint32 VST3_METHOD addRef() override { return 1; }
    uint32 VST3_METHOD release() override { return 1; }
    tresult VST3_METHOD beginEdit(ParamId) override {
        return Taken("IComponentHandler::beginEdit");
    }
    tresult VST3_METHOD performEdit(ParamId, double) override {
        return Taken("IComponentHandler::performEdit");
    }
    tresult VST3_METHOD endEdit(ParamId) override { return Taken("IComponentHandler::endEdit"); }
    tresult VST3_METHOD restartComponent(int32) override {
        return Taken("IComponentHandler::restartComponent");
    }

  private:
    static tresult Taken(const char* call) {
        // Records the call as one a host takes only on its main thread, then accepts it.
        NoteHostCall(call, HostCallRule::kMainThread);
        return kResultOk;
    }
};

CComponentHandler g_handler;

// The controller its getControllerClassId names, made and initialized; null
// with the reason.
IEditController* CreateController(IPluginFactory* factory, const ClassId& cid,
                                  CCountedStringW* why) {
    void* object = nullptr;
    tresult answer = kResultFalse;
    // cid here is the controller's class id, which the component reported, not the component's own
    // id.
    CheckCall("IPluginFactory::createInstance (controller)", [&] {
        answer = factory->createInstance(reinterpret_cast<const char*>(cid.bytes),
                                         reinterpret_cast<const char*>(kEditControllerIid.bytes),
                                         &object);
    });
    if (answer != kResultOk || !object) {
        *why = Format(L"The factory did not create its edit controller %s (0x%08X)",
                      ClassIdText(cid.bytes).Get(), answer);
        return nullptr;
    }
    if (!IsPluginObject(object, kEditControllerMethods)) {
        *why = Format(L"The factory created an invalid edit controller");
        return nullptr;
    }
    auto* controller = static_cast<IEditController*>(object);
    CheckCall("IEditController::initialize",
              [&] { answer = controller->initialize(HostApplication()); });
    if (answer == kResultOk) {
        return controller;
    }
    *why = Format(L"Its edit controller refused to initialize (0x%08X)", answer);
    // Announced before the release, so a crash inside it is charged to that call's name.
    AnnounceCheckCall("IEditController::release");
    ReleasePluginObject(controller, "IEditController::release");
    return nullptr;
}

// Component and controller told of each other, when both are connection
// points; otherwise neither is kept.
void Connect(IComponent* component, Vst3Controller* held) {
    auto* componentPoint = QueryPluginInterface<IConnectionPoint>(
        component, kConnectionPointIid, kConnectionPointMethods, "IComponent::queryInterface");
    auto* controllerPoint = QueryPluginInterface<IConnectionPoint>(
        held->controller, kConnectionPointIid, kConnectionPointMethods,
        "IEditController::queryInterface");
    // Both points are needed. Whichever one was obtained is released, so nothing is kept
    // half-connected.
    if (!componentPoint || !controllerPoint) {
        ReleasePluginObject(componentPoint, "IConnectionPoint::release");
        ReleasePluginObject(controllerPoint, "IConnectionPoint::release");
        return;
    }
    // Stored before connecting, so ReleaseVst3Controller disconnects them whatever the connect
    // calls did. The answers to connect are not checked.
    held->componentPoint = componentPoint;
    held->controllerPoint = controllerPoint;
    CheckCall("IConnectionPoint::connect (component)",
              [&] { componentPoint->connect(controllerPoint); });
    CheckCall("IConnectionPoint::connect (controller)",
              [&] { controllerPoint->connect(componentPoint); });
}

// Every parameter's facts and value, as a host reads them to show and
// automate them.
void ReadParameters(IEditController* controller, CCheckStep* step) {
    int32 count = 0;
    CheckCall("IEditController::getParameterCount",
              [&] { count = controller->getParameterCount(); });
    // For example, -1 or 200000 fails the step.
    if (count < 0 || count > kMostParameters) {
        step->Fail(Format(L"It reports %i parameters", count));
        return;
    }
    int noInfo = 0, noValue = 0;
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo* info = PluginRoom<ParameterInfo>();
        tresult answer = kResultFalse;
        CallPlugin("IEditController::getParameterInfo",
                   [&] { answer = controller->getParameterInfo(i, *info); });
        // Stays -1 when the info call failed. That parameter then counts only in noInfo, not in
        // noValue.
        double value = -1.0;
        if (answer == kResultOk) {
            const ParamId id = info->id;
            CallPlugin("IEditController::getParamNormalized",
                       [&] { value = controller->getParamNormalized(id); });
        }
        noInfo += answer == kResultOk ? 0 : 1;
        // A value is usable only when it is finite and within 0 to 1 inclusive. For example, with
        // 10 parameters where 2 give no info and one reads 1.5, the warning says 2 gave no facts
        // and 1 no usable value.
        noValue += answer == kResultOk && !(std::isfinite(value) && value >= 0.0 && value <= 1.0);
    }
    // The count is noted even when the warning follows; the warning does not fail the step.
    step->Note(Format(L"%i parameters", count));
    if (noInfo > 0 || noValue > 0) {
        CheckWarning(Format(L"Of its %i parameters, %i gave no facts and %i no usable value", count,
                            noInfo, noValue));
    }
}

}  // namespace

// Returns true with no controller when the component names no controller class. Returns false only
// when creating the named controller failed.
bool OpenVst3Controller(IPluginFactory* factory, IComponent* component, Vst3Controller* held,
                        CCountedStringW* why) {
    // A component that is also its own controller is used directly. It is not marked separate, so
    // it is neither connected nor terminated on its own.
    held->controller = QueryPluginInterface<IEditController>(
        component, kEditControllerIid, kEditControllerMethods, "IComponent::queryInterface");
    if (!held->controller) {
        ClassId* cid = PluginRoom<ClassId>();
        tresult answer = kResultFalse;
        CheckCall("IComponent::getControllerClassId", [&] {
            answer = component->getControllerClassId(reinterpret_cast<char*>(cid->bytes));
        });
        if (answer != kResultOk) {
            // No controller class id means no controller rather than a failure;
            // CheckVst3Controller then reports a skip.
            return true;
        }
        held->controller = CreateController(factory, *cid, why);
        if (!held->controller) {
            return false;
        }
        // Marks a controller this code initialized, so ReleaseVst3Controller terminates it.
        held->separate = true;
        Connect(component, held);
    }
    // Every controller gets the shared handler, however it was obtained.
    CheckCall("IEditController::setComponentHandler",
              [&] { held->controller->setComponentHandler(&g_handler); });
    return true;
}

Vst3Controller CheckVst3Controller(IPluginFactory* factory, IComponent* component) {
    CCheckStep step("controller");
    Vst3Controller held;
    CCountedStringW why;
    if (!OpenVst3Controller(factory, component, &held, &why)) {
        step.Fail(why);
    } else if (!held.controller) {
        step.Skip(Format(L"it has no edit controller"));
    } else {
        ReadParameters(held.controller, &step);
    }
    return held;
}

void ReleaseVst3Controller(Vst3Controller* held) {
    // Connect stores both points or neither. Disconnecting follows the same order as connecting.
    if (held->componentPoint && held->controllerPoint) {
        CheckCall("IConnectionPoint::disconnect (component)",
                  [&] { held->componentPoint->disconnect(held->controllerPoint); });
        CheckCall("IConnectionPoint::disconnect (controller)",
                  [&] { held->controllerPoint->disconnect(held->componentPoint); });
        ReleasePluginObject(held->componentPoint, "IConnectionPoint::release");
        ReleasePluginObject(held->controllerPoint, "IConnectionPoint::release");
    }
    // A combined controller is not terminated here; it ends with the component's own terminate.
    if (held->controller && held->separate) {
        CheckCall("IEditController::terminate", [&] { held->controller->terminate(); });
    }
    if (held->controller) {
        AnnounceCheckCall("IEditController::release");
        ReleasePluginObject(held->controller, "IEditController::release");
    }
    *held = Vst3Controller();
}

namespace {

// A result in the words of the interface's own names: "kInternalError (0x80004005)".
CCountedStringW ResultWords(tresult answer) {
    // Answers not in the table, including kResultOk, are shown in hex only.
    struct Named {
        tresult result;
        const wchar_t* name;
    };
    static const Named kNames[] = {
        {kResultFalse, L"kResultFalse"},     {kNotImplemented, L"kNotImplemented"},
        {kNoInterface, L"kNoInterface"},     {kInvalidArgument, L"kInvalidArgument"},
        {kInternalError, L"kInternalError"}, {kNotInitialized, L"kNotInitialized"},
        {kOutOfMemory, L"kOutOfMemory"},
    };
    for (const Named& named : kNames) {
        if (named.result == answer) {
            return Format(L"%s (0x%08X)", named.name, answer);
        }
    }
    return Format(L"0x%08X", answer);
}

}  // namespace

void CheckVst3State(IPluginFactory* factory, const unsigned char* cid, IComponent* component,
                    IEditController* controller) {
    CCheckStep step("state");
    CStateStream saved;
    tresult answer = kResultFalse;
    CheckCall("IComponent::getState", [&] { answer = component->getState(&saved); });
    // A component without state may say so: a host then saves and restores nothing.
    if (answer == kNotImplemented) {
        step.Skip(
            Format(L"it keeps no state (its getState answered %s)", ResultWords(answer).Get()));
        return;
    }
    if (answer != kResultOk) {
        step.Fail(Format(L"Its getState answered %s", ResultWords(answer).Get()));
        return;
    }
    if (controller) {
        // Each reader gets its own stream made from the saved bytes, so the controller's read does
        // not affect the restore below. The controller's answer is ignored.
        CStateStream forController(saved.Bytes());
        CheckCall("IEditController::setComponentState",
                  [&] { controller->setComponentState(&forController); });
    }
    CCountedStringW why;
    // A second component from the same factory and cid, with its calls named "for the state".
    IComponent* fresh = CreateVst3Component(factory, cid, kStateComponent, &why);
    if (!fresh) {
        step.Fail(why);
        return;
    }
    CStateStream input(saved.Bytes());
    CheckCall("IComponent::setState", [&] { answer = fresh->setState(&input); });
    CStateStream readBack;
    tresult readAnswer = kResultFalse;
    // The state is read back only when the restore succeeded.
    if (answer == kResultOk) {
        CheckCall("IComponent::getState (restored)",
                  [&] { readAnswer = fresh->getState(&readBack); });
    }
    // The fresh component is ended before the answers are judged, so every path below leaves it
    // released.
    EndVst3Component(fresh, kStateComponent);
    // kNotImplemented from setState is a skip, the same as from getState.
    if (answer == kNotImplemented) {
        step.Skip(
            Format(L"it restores no state (its setState answered %s)", ResultWords(answer).Get()));
        return;
    }
    if (answer != kResultOk) {
        step.Fail(
            Format(L"It cannot read back the state it wrote (%i bytes): its setState "
                   L"answered %s",
                   static_cast<int>(saved.Bytes().size()), ResultWords(answer).Get()));
        return;
    }
    const int size = static_cast<int>(saved.Bytes().size());
    step.Note(Format(L"%i bytes", size));
    // A failed read-back or a byte mismatch, such as 120 bytes saved and 118 read back, is a
    // warning, not a failure. The step still notes the saved size.
    if (readAnswer != kResultOk || readBack.Bytes() != saved.Bytes()) {
        CheckWarning(
            Format(L"Its state read back different after it was restored into a new "
                   L"instance (%i of %i bytes)",
                   static_cast<int>(readBack.Bytes().size()), size));
    }
}
