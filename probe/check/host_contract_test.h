// "host-contract": the plug-in processes on an audio thread of ours while
// the scan thread serves it as a host's main thread does; every call it
// makes back to the host on a thread or in a state its format does not
// allow (VST 2 idle, resize or new buses from the audio thread; VST 3's
// component handler and frame off the main thread; CLAP's thread and
// state rules) is a warning naming the call, how often and from which
// block.
#pragma once

#include "probe/check/check_plan.h"
#include "probe/check/tested_instance.h"

void TestHostContract(const CheckPlan& plan, OpenTestedInstance open, void* context);
