// The deeper check's parameter tests, written once for every format.
// "parameters": every parameter's facts (a range, a default inside it,
// steps, one bypass at most), its value after creation against its
// default, value to text to value for its ends, default and a random value,
// then, while audio runs, each swept to its ends at a block's start and all
// changed sample-accurately every 1000, 100 and 10 samples; output that is
// NaN or infinite fails it. "parameter-thread": edits from a second thread,
// as a host's window makes them, while the first processes with changes of
// its own: a crash there is a crash, an edit that never returns a deadlock.
#pragma once

#include "probe/check/check_plan.h"
#include "probe/check/tested_instance.h"

void TestParameters(const CheckPlan& plan, OpenTestedInstance open, void* context);
void TestParameterThread(const CheckPlan& plan, OpenTestedInstance open, void* context);
