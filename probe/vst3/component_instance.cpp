/*
 * Gets a module's plug-in factory, and makes and ends single components from it. Each plug-in call
 * is charged to a name from ComponentCalls, so the same code serves both the checked component and
 * the extra one made for the state check. A failure returns null with its reason in why. A
 * component that was created but refused initialize is released before returning.
 */
#include "probe/vst3/component_instance.h"

#include "foundation/text.h"
#include "probe/vst3/check_call.h"
#include "probe/vst3/host_application.h"
#include "probe/vst3/plugin_object.h"

using namespace vst3;

IPluginFactory* TakeVst3Factory(HMODULE module, CCountedStringW* why) {
    auto getFactory = reinterpret_cast<GetFactoryProc>(GetProcAddress(module, kGetFactoryName));
    // A missing export fails without any call into the plug-in.
    if (!getFactory) {
        *why = Format(L"The module exports no GetPluginFactory");
        return nullptr;
    }
    IPluginFactory* factory = nullptr;
    CheckCall("GetPluginFactory", [&] { factory = getFactory(); });
    // A null or unusable object returned by the entry point gets the same reason.
    if (!IsPluginObject(factory, kPluginFactoryMethods)) {
        *why = Format(L"GetPluginFactory returned no usable factory");
        return nullptr;
    }
    return factory;
}

IComponent* CreateVst3Component(IPluginFactory* factory, const unsigned char* cid,
                                const ComponentCalls& calls, CCountedStringW* why) {
    void* object = nullptr;
    tresult answer = kResultFalse;
    CheckCall(calls.create, [&] {
        answer =
            factory->createInstance(reinterpret_cast<const char*>(cid),
                                    reinterpret_cast<const char*>(kComponentIid.bytes), &object);
    });
    if (answer != kResultOk || !object) {
        *why = Format(L"The factory did not create the component (0x%08X)", answer);
        return nullptr;
    }
    // The object is validated before it is treated as an IComponent.
    if (!IsPluginObject(object, kComponentMethods)) {
        *why = Format(L"The factory created an invalid component");
        return nullptr;
    }
    auto* component = static_cast<IComponent*>(object);
    CheckCall(calls.initialize, [&] { answer = component->initialize(HostApplication()); });
    if (answer == kResultOk) {
        return component;
    }
    *why = Format(L"The component refused to initialize (0x%08X)", answer);
    // Announced before the release, so a crash inside it is charged to that call's name.
    AnnounceCheckCall(calls.release);
    ReleasePluginObject(component, calls.release);
    return nullptr;
}

void EndVst3Component(IComponent* component, const ComponentCalls& calls) {
    // Terminate comes before release while the reference is still held.
    CheckCall(calls.terminate, [&] { component->terminate(); });
    AnnounceCheckCall(calls.release);
    ReleasePluginObject(component, calls.release);
}
