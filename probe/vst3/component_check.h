// A VST 3 class's first use in a host, after its scan: a fresh component
// from the module's factory, initialized; its audio processor set up for
// 32-bit samples at 48 kHz in blocks of 512, activated, processing started,
// fed silence, an impulse and noise (an instrument a note too), stopped and
// deactivated; its edit controller made and connected and its parameters
// read, its state saved and restored into another fresh component, its
// editor embedded in a window of ours, and everything released in order.
// Each step is announced, timed and reported as check lines; a crash or
// hang in one is the request's, with the call named. A step that fails is
// no crash: the steps that need it are skipped, and the class is still
// taken down in order.
#pragma once

#include <windows.h>

#include "probe/check/check_plan.h"

#include "report/vst3/module_result.h"

// One class of a module that was entered, as its scan described it.
void CheckModuleClassFirstUse(HMODULE module, const ModuleResult& described);

// Each class a request's result is about, in order: the one it describes,
// each of all it describes that was described without an error, or each it
// lists.
void CheckModuleFirstUse(HMODULE module, const ModuleResult& result, const CheckPlan& plan);
