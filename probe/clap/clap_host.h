// The host handed to CLAP plug-ins: this server's name, no extensions, and
// every call the plug-in makes into it logged and named for the crash path.
// A plug-in's request for a call on the main thread is kept for a first-use
// check to serve.
#pragma once

#include "probe/clap/clap.h"

const clap::Host* ClapHost();

// Whether a plug-in asked for a main-thread callback since the last time
// this was asked (from any thread); the request is taken.
bool TakeCallbackRequest();
