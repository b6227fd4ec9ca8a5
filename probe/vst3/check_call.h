// A call into a VST 3 plug-in in a step of its first-use check: announced
// before it is made, so a hang or a dialog in it is told by its call, and
// made through CallPlugin, so a crash in it is charged to it.
#pragma once

#include <utility>

#include "probe/check/check_step.h"
#include "probe/plugin_call.h"

// call: a text that lives for the whole process.
template <typename Call>
void CheckCall(const char* call, Call body) {
    AnnounceCheckCall(call);
    CallPlugin(call, std::move(body));
}
