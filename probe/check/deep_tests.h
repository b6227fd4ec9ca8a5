// The deeper check's tests, written once for every format: each a step of
// its own on a fresh instance, every random choice from the plan's seed.
// "setups": every common sample rate and an odd one, blocks of 1 to 4096
// samples and of random sizes, in place and out of place; output that is
// NaN, infinite or subnormal fails it. "buffers": outputs filled with a
// canary (samples never written fail it), each block ending at a guard page
// (a write past it is a crash in the call that made it), inputs that must
// read back unchanged. "state-load": the state it saved given to a fresh
// instance, then an empty one and 1 MB of random bytes (a crash is a crash;
// one it takes as its own is a warning). "parameters" and
// "programs": program_test.h; "parameter-thread": see parameter_tests.h; "realtime":
// realtime_test.h; "editor-use": editor_test.h; "host-contract": host_contract_test.h. A format
// gives them an instance through CTestedInstance.
#pragma once

#include "probe/check/check_plan.h"
#include "probe/check/tested_instance.h"

// library: the plug-in's module, whose imports the realtime test watches.
void RunDeepTests(const CheckPlan& plan, void* library, OpenTestedInstance open, void* context);
