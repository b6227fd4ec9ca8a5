// How a server ended, in words a plug-in user can act on, from its exit code
// and, where it wrote one, its dump.
#pragma once

#include <string>

#include "client/dump_reader.h"
#include "client/scan_session.h"

// "access violation writing 0x0 in Crasher.dll+0x1a2b", from a dump's exception.
std::string DescribeException(const DumpContents& dump);

// The whole sentence for a crashed record's "error".
std::string ExplainServerEnd(const ServerCrash& crash);
