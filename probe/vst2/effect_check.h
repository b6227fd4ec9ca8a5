// A VST 2 plug-in's first use in a host, after its scan: a fresh effect
// opened, set up, processing silence, an impulse and a noise burst (an
// instrument a note too), its state saved and restored into another fresh
// effect, its editor opened on a window of ours, and closed. Each step is
// announced, timed and reported as check lines; a crash or hang in one is
// the request's, with the step named.
#pragma once

#include <windows.h>

#include <cstdint>

#include "probe/check/check_plan.h"

// shellId: the member to check of a shell, 0 otherwise. The plan's deeper
// tests follow the first use.
void CheckEffectFirstUse(HMODULE module, int32_t shellId, const CheckPlan& plan);
