// The deeper check's tests (probe/check/deep_tests.h) on fresh VST 2
// effects of the module: each opened, set up and switched on as a host
// does, its processReplacing called for each block.
#pragma once

#include <windows.h>

#include <cstdint>

#include "probe/check/check_plan.h"

void RunEffectTests(HMODULE module, int32_t shellId, const CheckPlan& plan);
