// "programs": the programs a host lists (VST 2's, the steps of a VST 3
// program-change parameter) switched through one by one while the plug-in
// processes, each with a block of noise, then back to the first, as a host
// restoring a project does. A crash is the test's; output a host cannot
// play fails it; a program it will not stay at is a warning.
#pragma once

#include "probe/check/check_plan.h"
#include "probe/check/tested_instance.h"

void TestPrograms(const CheckPlan& plan, OpenTestedInstance open, void* context);
