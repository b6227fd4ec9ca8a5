// How a server ended, in words a plug-in user can act on, from its exit code
// and, where it wrote one, its dump.
#pragma once

#include <string>

#include "client/dump_reader.h"
#include "client/scan_session.h"

// Where a crash happened, as its dump tells it.
struct CrashSite {
    std::string code;    // "0xC0000005"
    std::string what;    // "access violation writing 0x0"
    std::string module;  // "Crasher.dll"; empty when in no loaded module
    std::string offset;  // "0x1a2b", from the module's start
};

bool ReadCrashSite(const std::wstring& dumpPath, CrashSite* site);

// "access violation writing 0x0 in Crasher.dll+0x1a2b", from a dump's exception.
std::string DescribeException(const DumpContents& dump);

// The whole sentence for a crashed record's "error".
std::string ExplainServerEnd(const ServerCrash& crash);
