// A CLAP plug-in's first use in a host, after its scan: a fresh instance
// from the file's factory, initialized, activated at 48 kHz, its processing
// started, fed silence, an impulse and noise (an instrument a note too),
// stopped and deactivated; its parameters read, its state saved and loaded
// into another fresh instance, its editor embedded in a window of ours, and
// destroyed. Each step is announced, timed and reported as check lines; a
// crash or hang in one is the request's, with the call named. A step that
// fails is no crash: the steps that need it are skipped, and the plug-in is
// still taken down in order.
#pragma once

#include <windows.h>

#include "probe/check/check_plan.h"

#include "foundation/counted_string.h"
#include "report/clap/plugin_file_result.h"

// One plug-in of a file that was entered, by its id.
void CheckClapPluginFirstUse(HMODULE module, const CCountedStringW& id);

// Each plug-in a request's result is about, in order: the one it describes,
// each of all it describes that was described without an error, or each it
// lists.
void CheckClapFileFirstUse(HMODULE module, const ClapFileResult& result, const CheckPlan& plan);
