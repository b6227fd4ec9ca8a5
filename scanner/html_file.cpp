/*
 * Gathers what the report page needs from outside the records: the current time, this machine's
 * processor, the dump folder and the picture files. It hands these, with the records, to
 * RenderHtmlReport and writes the result through WriteFileAtomically.
 */
#include "scanner/html_file.h"

#include <windows.h>

#include "foundation/host_text.h"
#include "scanner/file_io.h"
#include "scanner/program_version.h"

namespace {

// A dialog's picture is a few hundred kilobytes; a bigger file named by a
// record is not what the scanner wrote.
constexpr size_t kMaxPictureBytes = 8u << 20;

// The FILETIME's two halves are joined into one 64-bit count, in UTC as GetSystemTimeAsFileTime
// gives it.
std::string Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return IsoTime(uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime);
}

}  // namespace

PictureFiles LoadPictures(const std::vector<PluginRecord>& records) {
    PictureFiles pictures;
    for (const std::string& path : PicturePaths(records)) {
        std::string bytes;
        // Pictures are keyed by the path exactly as the records give it, so the page's lookup by
        // that string finds them; 8u << 20 is 8 MiB.
        if (ReadWholeFile(Utf8ToWide(path), &bytes) && bytes.size() <= kMaxPictureBytes) {
            pictures[path] = std::move(bytes);
        }
    }
    return pictures;
}

void DescribeMachine(bool skipX86, std::string* machine, std::vector<std::string>* architectures) {
    SYSTEM_INFO system;
    // Native info gives the machine's processor even to a 32-bit process under WOW64. x64 comes
    // before x86 in the list; on an x86 machine with skipX86 the list is empty.
    GetNativeSystemInfo(&system);
    architectures->clear();
    switch (system.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            *machine = "x64";
            architectures->push_back("x64");
            break;
        case PROCESSOR_ARCHITECTURE_ARM64:
            *machine = "ARM64";  // runs both kinds of plug-in through emulation
            architectures->push_back("x64");
            break;
        case PROCESSOR_ARCHITECTURE_INTEL:
            *machine = "x86";
            break;
        default:
            *machine = "unknown";
    }
    if (!skipX86) {
        architectures->push_back("x86");
    }
}

bool WriteHtmlReport(const std::wstring& path, const std::vector<PluginRecord>& records,
                     const HtmlRun& run, std::string* error) {
    // The page's time, run length, dump folder and machine come from here; the records go to
    // RenderHtmlReport unchanged, and *error is set only by the write.
    HtmlReportFacts facts;
    facts.scanner = ScannerTitle();
    facts.written = Now();
    facts.seconds = run.seconds;
    facts.dumpFolder = WideToUtf8(run.dumpFolder);
    DescribeMachine(run.skipX86, &facts.machine, &facts.architectures);
    return WriteFileAtomically(path, RenderHtmlReport(records, facts, LoadPictures(records)),
                               error);
}
