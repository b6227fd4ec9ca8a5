// The host context handed to a VST 3 component's initialize and to a
// factory's setHostContext: it answers IHostApplication with this server's
// name and makes nothing else.
#pragma once

#include "probe/vst3/vst3.h"

vst3::FUnknown* HostApplication();
