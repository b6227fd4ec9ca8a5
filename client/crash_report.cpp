#include "client/crash_report.h"

CrashReport ReadCrashReport(const std::wstring& dumpPath) {
    CrashReport report;
    if (dumpPath.empty() || !ReadDump(dumpPath, &report.dump)) {
        return report;
    }
    report.read = true;
    report.hasFrame = FindCrashFrame(report.dump, &report.frame);
    // Up to 256 KB that nothing reads again, kept as long as the record is.
    report.dump.stack = DumpStack();
    return report;
}
