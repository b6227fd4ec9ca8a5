/*
 * Turns the records' check results into JUnit XML for CI. Each record or member that has check
 * facts becomes one testsuite, and each of its steps becomes one testcase. An "ok" step passes, a
 * "skipped" step is marked skipped, and any other status is a failure. All text goes through the
 * page's HtmlEscape. WriteJunit writes the whole XML atomically.
 */
#include "scanner/junit_file.h"

#include <cstdio>

#include "foundation/path_text.h"
#include "scanner/console_output.h"
#include "scanner/file_io.h"
#include "scanner/html_report.h"

namespace {

// Text for an attribute or element: the markup escape the page uses, which
// also keeps what no XML file may hold (bytes that are no UTF-8, control
// characters) out of it.
std::string Xml(const std::string& text) {
    return HtmlEscape(text);
}

std::string Seconds(double seconds) {
    char text[32];
    // A negative time is clamped to zero, and the value is printed with four decimals: 1.23456
    // becomes "1.2346".
    snprintf(text, sizeof(text), "%.4f", seconds < 0 ? 0.0 : seconds);
    return text;
}

// The plug-in as CI lists it: its name and, apart, which file and member.
std::string SuiteName(const PluginRecord& record, const PluginRecord* file) {
    // The name falls back to memberName, then to empty. For a member, the path is its file's path.
    // For example, "Reverb" with "C:\p.dll" gives "Reverb (C:\p.dll)", while no name gives just
    // the path.
    std::string name = record.name.value_or(record.memberName.value_or(""));
    const std::string path = (file ? *file : record).path.value_or("");
    return name.empty() ? path : name + " (" + path + ")";
}

void Suite(const PluginRecord& record, const PluginRecord* file, std::string* xml) {
    // Precondition: record.check must be set. JunitXml checks this before each call.
    const CheckFacts& check = *record.check;
    int failures = 0, skipped = 0;
    double seconds = 0;
    for (const CheckStepFacts& step : check.steps) {
        // Any status other than "ok" or "skipped" counts as a failure, so errors is always written
        // as 0.
        failures += step.status != "ok" && step.status != "skipped";
        skipped += step.status == "skipped";
        seconds += step.seconds;
    }
    const std::string suite = SuiteName(record, file);
    *xml += "  <testsuite name=\"" + Xml(suite) + "\" tests=\"" +
            std::to_string(check.steps.size()) + "\" failures=\"" + std::to_string(failures) +
            "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\" time=\"" +
            Seconds(seconds) + "\">\n";
    for (const CheckStepFacts& step : check.steps) {
        *xml += "    <testcase name=\"" + Xml(step.name) + "\" classname=\"" + Xml(suite) +
                "\" time=\"" + Seconds(step.seconds) + "\"";
        if (step.status == "ok") {
            *xml += "/>\n";
            continue;
        }
        *xml += ">\n";
        // Only failed and skipped steps get a child element. The failure body is always
        // check.error.
        if (step.status == "skipped") {
            *xml += "      <skipped message=\"" + Xml(step.note) + "\"/>\n";
        } else {
            // A failed step's own reason, or how the server ended in it.
            const std::string message = step.status == "failed" ? step.note : check.error;
            *xml += "      <failure message=\"" + Xml(message) + "\" type=\"" + Xml(step.status) +
                    "\">" + Xml(check.error);
            // Every failing step of the suite repeats the same dump path.
            if (check.dumpPath) {
                *xml += "\nDump: " + Xml(*check.dumpPath);
            }
            *xml += "</failure>\n";
        }
        *xml += "    </testcase>\n";
    }
    // Warnings are gathered into one system-out per suite and escaped as a whole. The element is
    // left out when there are none.
    std::string out;
    for (const std::string& warning : check.warnings) {
        out += "Warning: " + warning + "\n";
    }
    if (!out.empty()) {
        *xml += "    <system-out>" + Xml(out) + "</system-out>\n";
    }
    *xml += "  </testsuite>\n";
}

}  // namespace

std::string JunitXml(const std::vector<PluginRecord>& records) {
    std::string suites;
    for (const PluginRecord& record : records) {
        if (record.check) {
            Suite(record, nullptr, &suites);
        }
        // A file's members follow its own suite, and the file record is passed so each member is
        // listed under the file's path.
        for (const PluginRecord& member : record.members.value_or(std::vector<PluginRecord>())) {
            if (member.check) {
                Suite(member, &record, &suites);
            }
        }
    }
    // The testsuites wrapper is written even when no record has a check.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"vessimar-scan "
           "--check\">\n" +
           suites + "</testsuites>\n";
}

bool WriteJunit(const std::wstring& path, const std::vector<PluginRecord>& records) {
    std::string error;
    // On failure, the reason goes to standard error and the caller gets false.
    if (!WriteFileAtomically(path, JunitXml(records), &error)) {
        WriteErr("vessimar-scan: the JUnit report was not written to " + WideToUtf8(path) + ": " +
                 error + "\n");
        return false;
    }
    return true;
}
