// The call into the plug-in that runs on the scan thread, and the last host
// call the plug-in made during it: what a crash's dump names as its last
// step. Recording costs two stores, so every call into a plug-in is recorded
// without a line on the wire.
#pragma once

#include "protocol/wire.h"

// Texts that live for the whole process (literals, or names from a table).
void SetPluginStep(const char* step);
void SetPluginHostCall(const char* call);
// The last write the plug-in was refused (`probe/write_watch.h`): a text
// that lives for the whole process, copied into the note as it is then.
void SetPluginDeniedWrite(const wchar_t* path);

// For the crash path, on the faulting thread as it takes the crash: keeps
// both as they are now, for the note written later on another thread.
// Two loads and two stores: safe on a stack that has overflowed.
void FreezePluginStep();
// For the crash path: copies both into the note (as frozen, once they are),
// and the write refused.
void CopyPluginStep(wire::CrashNote* note);
