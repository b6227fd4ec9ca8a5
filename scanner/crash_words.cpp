#include "scanner/crash_words.h"

#include <windows.h>

#include <cstdio>

#include "client/pe_machine.h"
#include "protocol/wire.h"
#include "scanner/runtime_advice.h"
#include "foundation/path_text.h"

namespace {

// Execute faults below this address are calls through a null pointer (or a
// null object's table); Windows never maps the first 64 KB.
constexpr uint64_t kNullPageEnd = 0x10000;

struct CodeWords {
    uint32_t code;
    const char* words;
};

constexpr CodeWords kCodeWords[] = {
    {0xC0000005, "access violation"},
    {0xC0000006, "page could not be read in"},
    {0xC0000008, "invalid handle"},
    {0xC000001D, "illegal instruction"},
    {0xC0000025, "non-continuable exception"},
    {0xC0000026, "invalid exception disposition"},
    {0xC000008C, "array bounds exceeded"},
    {0xC000008D, "floating-point denormal operand"},
    {0xC000008E, "floating-point division by zero"},
    {0xC000008F, "floating-point inexact result"},
    {0xC0000090, "floating-point invalid operation"},
    {0xC0000091, "floating-point overflow"},
    {0xC0000092, "floating-point stack check"},
    {0xC0000093, "floating-point underflow"},
    {0xC0000094, "division by zero"},
    {0xC0000095, "integer overflow"},
    {0xC0000096, "privileged instruction"},
    {0xC00000FD, "stack overflow"},
    {0xC0000194, "possible deadlock"},
    {0xC0000374, "heap corruption"},
    {0xC0000409, "stack buffer overrun or fail-fast"},
    {0xC0000417, "invalid parameter passed to the C runtime"},
    {0xC0000420, "assertion failure"},
    {0x80000002, "misaligned data access"},
    {0x80000003, "breakpoint"},
    {0x80000004, "single step"},
    {0xE06D7363, "unhandled C++ exception"},
    {0x20474343, "unhandled C++ exception (GCC runtime)"},
    {wire::kCrashCodeAbort, "abort() called"},
    {wire::kCrashCodeTerminate, "std::terminate called"},
    {wire::kCrashCodePureCall, "pure virtual function called"},
    {wire::kCrashCodeInvalidParameter, "invalid parameter passed to the C runtime"},
    {wire::kCrashCodeScanThreadEnded,
     "the thread that runs the scans ended without an answer (the plug-in ended it, or the "
     "system did after a stack overflow left no room to report it)"},
};

std::string Hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string ExitCodeText(DWORD code) {
    char text[40];
    snprintf(text, sizeof(text), code > 0xFFFF ? "exit code 0x%08lX" : "exit code %lu",
             static_cast<unsigned long>(code));
    return text;
}

// The server raises these itself, in its hook for abort() and the like: the
// address is the hook's, not the plug-in's, and names no useful module.
bool RaisedByTheServer(uint32_t code) {
    return code == wire::kCrashCodeAbort || code == wire::kCrashCodeTerminate ||
           code == wire::kCrashCodePureCall || code == wire::kCrashCodeInvalidParameter ||
           code == wire::kCrashCodeScanThreadEnded;
}

bool NullCall(const DumpException& e) {
    return e.code == EXCEPTION_ACCESS_VIOLATION && e.hasAccessInfo && e.accessKind == 8 &&
           e.accessAddress < kNullPageEnd;
}

CrashSite SiteOf(const DumpContents& dump, const CrashFrame* frame) {
    CrashSite site;
    char code[16];
    snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(dump.exception.code));
    site.code = code;
    site.what = CodeInWords(dump.exception);
    const DumpModule* module = dump.FaultingModule();
    if (module && !RaisedByTheServer(dump.exception.code)) {
        site.module = WideToUtf8(FileNameOf(module->path));
        site.offset = Hex(dump.exception.address - module->base);
    }
    if (frame && !frame->atException) {
        site.caller = WideToUtf8(FileNameOf(frame->modulePath)) + "+" +
                      Hex(frame->address - frame->moduleBase);
    }
    return site;
}

// The .NET host shim of a C++/CLI plug-in, when the crash happened in it or
// it called what crashed: .NET could not be started. Null otherwise.
const DumpModule* DotNetShimAtFault(const DumpContents& dump, const CrashFrame* frame) {
    const DumpModule* faulting = dump.FaultingModule();
    if (faulting && IsDotNetHostShim(WideToUtf8(FileNameOf(faulting->path)))) {
        return faulting;
    }
    if (!frame || frame->atException ||
        !IsDotNetHostShim(WideToUtf8(FileNameOf(frame->modulePath)))) {
        return nullptr;
    }
    for (const DumpModule& module : dump.modules) {
        if (module.path == frame->modulePath) {
            return &module;
        }
    }
    return nullptr;
}

// ".NET could not be started for it", with the runtime that the runtime
// configuration of a DLL beside the shim (the plug-in) asks for.
std::string DotNetWords(const DumpContents& dump, const DumpModule& shim) {
    const std::wstring folder = FolderOf(shim.path);
    std::wstring config;
    for (const DumpModule& module : dump.modules) {
        if (config.empty() && &module != &shim && SamePathText(FolderOf(module.path), folder)) {
            config = RuntimeConfigBeside(module.path);
        }
    }
    return DotNetStartFailure(config, ClassifyPeFile(shim.path).arch);
}

}  // namespace

const char* ExceptionCodeWords(uint32_t code) {
    for (const CodeWords& entry : kCodeWords) {
        if (entry.code == code) {
            return entry.words;
        }
    }
    return nullptr;
}

std::string CodeInWords(const DumpException& e) {
    if (NullCall(e)) {
        return e.accessAddress == 0
                   ? "called a null function pointer"
                   : "called a null function pointer (" + Hex(e.accessAddress) + ")";
    }
    if (e.code == EXCEPTION_ACCESS_VIOLATION && e.hasAccessInfo) {
        const char* how = e.accessKind == 0   ? "reading"
                          : e.accessKind == 8 ? "executing"
                                              : "writing";
        return std::string("access violation ") + how + " " + Hex(e.accessAddress);
    }
    const char* words = ExceptionCodeWords(e.code);
    return words ? words : "exception " + Hex(e.code);
}

CrashSite CrashSiteOf(const CrashReport& report) {
    return SiteOf(report.dump, report.hasFrame ? &report.frame : nullptr);
}

std::string DescribeException(const DumpContents& dump, const CrashFrame* frame) {
    CrashSite site = SiteOf(dump, frame);
    std::string words = site.what;
    if (!site.module.empty()) {
        // Outside the plug-in, the module's name says where; the caller's
        // offset is the one worth looking up.
        words += " in " + site.module + (site.caller.empty() ? "+" + site.offset : "");
    } else if (NullCall(dump.exception) || RaisedByTheServer(dump.exception.code)) {
        // The address says nothing more than the words.
    } else if (const DumpModule* freed = dump.UnloadedModuleAt(dump.exception.address)) {
        // Code of a library freed before the crash: whose, the dump's list says.
        words += " at " + Hex(dump.exception.address) + ", in " +
                 WideToUtf8(FileNameOf(freed->path)) + ", after it was unloaded";
    } else if (dump.exception.code == EXCEPTION_ACCESS_VIOLATION ||
               dump.exception.code == EXCEPTION_ILLEGAL_INSTRUCTION) {
        words +=
            " at " + Hex(dump.exception.address) + ", in no loaded module (code that was unloaded)";
    }
    if (!site.caller.empty()) {
        words += ", called from " + site.caller;
    }
    return words;
}

std::string ExplainServerEnd(const ServerCrash& crash) {
    const std::string code = " (" + ExitCodeText(crash.exitCode) + ")";
    switch (crash.exitCode) {
        case wire::kCrashExitCode: {
            if (crash.dumpPath.empty()) {
                return "The plug-in crashed the scan server; no dump could be written" + code;
            }
            if (!crash.report.read) {
                return "The plug-in crashed the scan server; its dump cannot be read" + code;
            }
            const DumpContents& dump = crash.report.dump;
            const CrashFrame* frame = crash.report.hasFrame ? &crash.report.frame : nullptr;
            std::string words =
                "The plug-in crashed the scan server: " + DescribeException(dump, frame);
            if (const DumpModule* shim = DotNetShimAtFault(dump, frame)) {
                words += "; " + DotNetWords(dump, *shim);
            }
            // The dump's note says whose thread it was; the crash is charged to
            // that plug-in, so its record says it was a thread it started.
            if (dump.hasNote && !dump.note.onScanThread && dump.note.ownerKnown) {
                words += "; on a thread it started";
                if (!dump.FaultingModule()) {
                    words += ", running its code after it was unloaded";
                }
            } else if (!dump.hasNote && dump.exception.threadId != crash.scanThreadId &&
                       !dump.FaultingModule()) {
                words +=
                    "; on a thread of its own, in code no longer loaded: a plug-in this "
                    "server scanned before may have left that thread running";
            }
            // The write the server saw it refused: often why it crashed.
            if (dump.hasNote && dump.note.deniedWrite[0]) {
                words += " (access denied while writing " + WideToUtf8(dump.note.deniedWrite) + ")";
            }
            return words;
        }
        case 0xC00000FD:
            return "The plug-in overflowed its stack and ended the scan server" + code;
        case 0xC0000409:
            return "The plug-in stopped the scan server at once: a fail-fast, from a failed "
                   "security check or abort() in a Microsoft C runtime" +
                   code;
        case 3:
            return "The plug-in called abort() or let a C++ exception escape" + code;
        case STILL_ACTIVE:
            return "The scan server stopped answering while it ended and was stopped";
        default:
            break;
    }
    // A plug-in's own crash filter may end the process with the exception's
    // code; such an exit code names the crash.
    if (const char* words = ExceptionCodeWords(crash.exitCode)) {
        return std::string(
                   "The plug-in crashed the scan server and its own crash handler ended "
                   "it: ") +
               words + code;
    }
    return "The plug-in ended the scan server itself" + code;
}
