// What the scan server does in the frame: the real scan of each request and
// the splash. Shared by the program and test servers built on it.
#pragma once

#include "server/server.h"

ServerHooks ScanServerHooks();
