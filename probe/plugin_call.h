// Every call into a plug-in goes through CallPlugin: it names the call for
// the crash path (a crash's last step), and runs it under a guard frame that
// hands any exception the plug-in leaves unhandled to our crash path. A
// plug-in may replace the process's unhandled-exception filter with its own
// (some end the process with the exception's code and no dump); the guard
// frame is asked before any such filter, so our dump is written whatever the
// plug-in installed. The plug-in's own handlers, on deeper frames, still see
// its exceptions first.
#pragma once

#include "crash/plugin_step.h"
#include "probe/process_restore.h"

extern "C" {
using PluginCallFunction = void (*)(void* context);
void CallWithCrashGuard(PluginCallFunction fn, void* context);
}

// step: a text that lives for the whole process.
template <typename Call>
void CallPlugin(const char* step, Call&& call) {
    SetPluginStep(step);
    // The filter the plug-in may have installed meanwhile is put back before
    // and after, so a crash on one of its threads finds ours too; the
    // floating-point controls it changed, after.
    TakeBackFromPlugins();
    CallWithCrashGuard([](void* context) { (*static_cast<Call*>(context))(); }, &call);
    TakeBackFromPlugins();
}
