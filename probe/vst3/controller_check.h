// The edit side of a VST 3 class's first-use check. The "controller" step
// finds the component's edit controller (the component itself, or the class
// its getControllerClassId names, made and initialized), gives it our
// handler for edits, connects the two when both are connection points, and
// reads every parameter's facts and value. The "state" step saves the
// component's state, hands it to the controller, restores it into a fresh
// component and saves it from there again: what a project reopened gets.
#pragma once

#include "foundation/counted_string.h"
#include "probe/vst3/vst3_editing.h"

struct Vst3Controller {
    vst3::IEditController* controller = nullptr;
    bool separate = false;  // made from its own class: initialized and terminated by the check
    vst3::IConnectionPoint* componentPoint = nullptr;  // both set when connected
    vst3::IConnectionPoint* controllerPoint = nullptr;
};

// The component's edit controller found, made and connected as the
// "controller" step does, without a step of its own: false with the reason
// when it has one that cannot be made; held->controller null when it has none.
bool OpenVst3Controller(vst3::IPluginFactory* factory, vst3::IComponent* component,
                        Vst3Controller* held, CCountedStringW* why);

Vst3Controller CheckVst3Controller(vst3::IPluginFactory* factory, vst3::IComponent* component);

// The connections undone and the controller ended, as a host does before it
// ends the component.
void ReleaseVst3Controller(Vst3Controller* held);

void CheckVst3State(vst3::IPluginFactory* factory, const unsigned char* cid,
                    vst3::IComponent* component, vst3::IEditController* controller);
