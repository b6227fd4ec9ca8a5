// The "editor" step of a VST 3 class's first-use check: the controller's
// editor view made, embedded in a window of ours as an HWND child (our frame
// answers its requests to resize), given a few rounds of messages, pictured,
// removed and released. Skipped when the controller makes no editor.
#pragma once

#include "probe/vst3/vst3_editing.h"

// controller: null when the class has none.
void CheckVst3Editor(vst3::IEditController* controller);
