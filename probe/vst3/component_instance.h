// A component of a VST 3 class as a first-use check makes and ends one: from
// the module's factory, initialized with our host context, and terminated
// and released again. Each call is named as the check's step shows it.
#pragma once

#include <windows.h>

#include "foundation/counted_string.h"
#include "probe/vst3/vst3.h"

// The names the calls of one instance are charged to.
struct ComponentCalls {
    const char* create;
    const char* initialize;
    const char* terminate;
    const char* release;
};

constexpr ComponentCalls kCheckedComponent = {"IPluginFactory::createInstance",
                                              "IComponent::initialize", "IComponent::terminate",
                                              "IComponent::release"};
constexpr ComponentCalls kStateComponent = {
    "IPluginFactory::createInstance (for the state)", "IComponent::initialize (for the state)",
    "IComponent::terminate (for the state)", "IComponent::release (for the state)"};

// The module's factory, with a reference of the check's; null with the reason.
vst3::IPluginFactory* TakeVst3Factory(HMODULE module, CCountedStringW* why);

// A fresh component, initialized (released again when it refuses); null
// with the reason.
vst3::IComponent* CreateVst3Component(vst3::IPluginFactory* factory, const unsigned char* cid,
                                      const ComponentCalls& calls, CCountedStringW* why);

// Terminated and released.
void EndVst3Component(vst3::IComponent* component, const ComponentCalls& calls);
