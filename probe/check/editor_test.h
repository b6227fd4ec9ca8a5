// The deeper check's "editor-use" test: the editor opened and closed twice
// in a row, resized where it says it can be, opened while audio runs on
// another thread, and opened once the instance was switched off; a crash
// or hang in any of them is the test's, a refusal fails it.
#pragma once

#include "probe/check/check_plan.h"
#include "probe/check/tested_instance.h"

void TestEditorUse(const CheckPlan& plan, OpenTestedInstance open, void* context);
