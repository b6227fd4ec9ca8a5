// The host handed to CLAP plug-ins: this server's name, the extensions a
// plug-in leans on (log, thread check, and the params, state and latency
// calls it makes to tell of changes), and every call the plug-in makes into
// it logged and named for the crash path, each noted with the thread it
// may come from.
// A plug-in's request for a call on the main thread is kept for a first-use
// check to serve.
#pragma once

#include "probe/clap/clap.h"

const clap::Host* ClapHost();

// Whether a plug-in asked for a main-thread callback since the last time
// this was asked (from any thread); the request is taken.
bool TakeCallbackRequest();

// Around activate and deactivate: what a plug-in may ask of the host
// depends on whether it is active.
void NoteClapActivated(bool active);
