// The deeper check's tests (probe/check/deep_tests.h) on fresh instances of
// a CLAP plug-in: each created and initialized, activated at each set-up
// (deactivated first: CLAP changes a set-up only so) and started
// processing, its process called for each block with its audio ports laid
// over the tests' channels.
#pragma once

#include <windows.h>

#include "foundation/counted_string.h"
#include "probe/check/check_plan.h"

void RunClapPluginTests(HMODULE module, const CCountedStringW& id, const CheckPlan& plan);
