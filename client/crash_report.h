// One crash as its dump tells it, read once: the exception, the modules, the
// server's note of whose thread it was and what call ran, and the plug-in's
// frame that led there. The words for a record and its JSON both use it.
#pragma once

#include <string>

#include "client/crash_frame.h"
#include "client/dump_reader.h"

struct CrashReport {
    bool read = false;  // a dump was named and could be read
    DumpContents dump;  // its stack memory let go once the frame is found
    bool hasFrame = false;
    CrashFrame frame;
};

// Reads the dump at path (nothing for an empty path) and finds the frame.
CrashReport ReadCrashReport(const std::wstring& dumpPath);
