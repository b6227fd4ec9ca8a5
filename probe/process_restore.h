// The server's own process state, noted before the first plug-in runs and
// put back after each call into a plug-in and after each request (see
// process_state.h for what is noted and how a change is told).
#pragma once

#include <vector>

#include "probe/process_state.h"

// Notes the server's own state; the first call only counts.
void NoteServerState();

// Around every call into a plug-in (and after a library is loaded): our
// crash filter back in force, and the scan thread's floating-point controls
// back to the server's, so our own
// arithmetic between calls never traps on exceptions a plug-in unmasked nor
// flushes what a plug-in set to flush. What was changed is kept for the
// request's words.
void TakeBackFromPlugins();

// After a request: what differs from the server's own state (or was taken
// back after a call), in words; everything that can be put back is.
std::vector<StateChange> PutBackServerState();
