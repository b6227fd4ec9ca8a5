// The deeper check's tests (probe/check/deep_tests.h) on fresh components
// of a VST 3 class: each created and initialized, its buses arranged, set up
// for each set-up (switched off first: VST 3 sets up only an inactive
// component), activated and processing, its process called for each block
// with its audio buses laid over the tests' channels.
#pragma once

#include <windows.h>

#include "probe/check/check_plan.h"
#include "report/vst3/module_result.h"

void RunModuleClassTests(HMODULE module, const ModuleResult& described, const CheckPlan& plan);
