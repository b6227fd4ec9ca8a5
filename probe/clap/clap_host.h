// The host handed to CLAP plug-ins: this server's name, no extensions, and
// every call the plug-in makes into it logged and named for the crash path.
#pragma once

#include "probe/clap/clap.h"

const clap::Host* ClapHost();
