#include "scanner/crash_words.h"

#include <windows.h>

#include <cstdio>

#include "protocol/wire.h"

namespace {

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

std::string FileName(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return WideToUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

std::string CodeInWords(const DumpException& e) {
    switch (e.code) {
        case EXCEPTION_ACCESS_VIOLATION: {
            if (!e.hasAccessInfo) {
                return "access violation";
            }
            const char* how = e.accessKind == 0   ? "reading"
                              : e.accessKind == 8 ? "executing"
                                                  : "writing";
            return std::string("access violation ") + how + " " + Hex(e.accessAddress);
        }
        case EXCEPTION_STACK_OVERFLOW:
            return "stack overflow";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "illegal instruction";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "division by zero";
        case EXCEPTION_BREAKPOINT:
            return "breakpoint";
        case EXCEPTION_PRIV_INSTRUCTION:
            return "privileged instruction";
        case EXCEPTION_IN_PAGE_ERROR:
            return "page could not be read in";
        case 0xE06D7363:
            return "unhandled C++ exception";
        case wire::kCrashCodeAbort:
            return "abort() called";
        case wire::kCrashCodeTerminate:
            return "std::terminate called";
        case wire::kCrashCodePureCall:
            return "pure virtual function called";
        case wire::kCrashCodeInvalidParameter:
            return "invalid parameter passed to the C runtime";
        default:
            return "exception " + Hex(e.code);
    }
}

// The server raises these itself, in its hook for abort() and the like: the
// address is the hook's, not the plug-in's, and names no useful module.
bool RaisedByTheServer(uint32_t code) {
    return code == wire::kCrashCodeAbort || code == wire::kCrashCodeTerminate ||
           code == wire::kCrashCodePureCall || code == wire::kCrashCodeInvalidParameter;
}

CrashSite SiteOf(const DumpContents& dump) {
    CrashSite site;
    char code[16];
    snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(dump.exception.code));
    site.code = code;
    site.what = CodeInWords(dump.exception);
    const DumpModule* module = dump.FaultingModule();
    if (module && !RaisedByTheServer(dump.exception.code)) {
        site.module = FileName(module->path);
        site.offset = Hex(dump.exception.address - module->base);
    }
    return site;
}

}  // namespace

bool ReadCrashSite(const std::wstring& dumpPath, CrashSite* site) {
    DumpContents dump;
    if (dumpPath.empty() || !ReadDump(dumpPath, &dump)) {
        return false;
    }
    *site = SiteOf(dump);
    return true;
}

std::string DescribeException(const DumpContents& dump) {
    CrashSite site = SiteOf(dump);
    std::string words = site.what;
    if (!site.module.empty()) {
        words += " in " + site.module + "+" + site.offset;
    } else if (dump.exception.code == EXCEPTION_ACCESS_VIOLATION ||
               dump.exception.code == EXCEPTION_ILLEGAL_INSTRUCTION) {
        words +=
            " at " + Hex(dump.exception.address) + ", in no loaded module (code that was unloaded)";
    }
    return words;
}

std::string ExplainServerEnd(const ServerCrash& crash) {
    const std::string code = " (" + ExitCodeText(crash.exitCode) + ")";
    switch (crash.exitCode) {
        case wire::kCrashExitCode: {
            DumpContents dump;
            if (crash.dumpPath.empty()) {
                return "The plug-in crashed the scan server; no dump could be written" + code;
            }
            if (!ReadDump(crash.dumpPath, &dump)) {
                return "The plug-in crashed the scan server; its dump cannot be read" + code;
            }
            std::string words = "The plug-in crashed the scan server: " + DescribeException(dump);
            if (dump.exception.threadId != crash.scanThreadId && !dump.FaultingModule()) {
                words +=
                    "; on a thread of its own, in code no longer loaded: a plug-in this "
                    "server scanned before may have left that thread running";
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
            return "The plug-in ended the scan server itself" + code;
    }
}
