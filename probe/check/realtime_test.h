// The deeper check's "realtime" test: blocks processed while the calls a
// real-time thread must not make are counted (realtime_watch.h), each kind
// made a warning that names the call, where it came from and the block.
#pragma once

#include "probe/check/check_plan.h"
#include "probe/check/tested_instance.h"

void TestRealtime(const CheckPlan& plan, void* library, OpenTestedInstance open, void* context);
