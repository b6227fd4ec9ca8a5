// How a server ended, in words a plug-in user can act on, from its exit code
// and, where it wrote one, its dump.
#pragma once

#include <cstdint>
#include <string>

#include "client/crash_report.h"
#include "client/scan_session.h"

// Where a crash happened, as its dump tells it.
struct CrashSite {
    std::string code;    // "0xC0000005"
    std::string what;    // "access violation writing 0x0"
    std::string module;  // "Crasher.dll"; empty when in no loaded module
    std::string offset;  // "0x1a2b", from the module's start
    // The plug-in's frame that led there when the crash happened outside it
    // (in Windows' code, at a null function pointer, in a hook of the
    // server's): "Plugin.dll+0x1a2b"; empty when none.
    std::string caller;
};

CrashSite CrashSiteOf(const CrashReport& report);

// A known exception code in words ("heap corruption"); null when unknown.
const char* ExceptionCodeWords(uint32_t code);

// An exception in words: the code's, with what an access violation touched;
// "called a null function pointer" for an execute fault below 64 KB.
std::string CodeInWords(const DumpException& exception);

// "access violation writing 0x0 in Crasher.dll+0x1a2b", or, when the fault
// is outside the plug-in and frame names the plug-in's frame that led there,
// "access violation writing 0x1234 in msvcrt.dll, called from Plugin.dll+0x1a2b".
// frame: as FindCrashFrame found it, or null.
std::string DescribeException(const DumpContents& dump, const CrashFrame* frame);

// The whole sentence for a crashed record's "error".
std::string ExplainServerEnd(const ServerCrash& crash);
