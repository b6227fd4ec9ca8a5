/*
 * Test helpers that run the scan server as a separate process and read what it prints. CPluginCopy
 * puts a built fixture and its settings file in a folder and later reads the log written beside
 * it; CScanServer starts the server with its own dump folder, sends newline-ended requests and
 * ends it. ParseReports cuts output at each ">:{" and ParseReport turns each report's ">:" lines
 * into fields and shells; the remaining functions support checks on lines and on the single dump a
 * crash leaves.
 */
#include "scan_support.h"

#include "client/dump_reader.h"
#include "foundation/host_text.h"

#include <gtest/gtest.h>

// Settings and log share the copy's name up to its last dot, so "a.dll" gets "a.cfg"; failures are
// recorded but construction goes on.
CPluginCopy::CPluginCopy(const wchar_t* fixture, const std::string& settings, const wchar_t* name)
    : path_(folder_.Path() + L"\\" + name) {
    EXPECT_TRUE(CopyFileW(BuiltFile(fixture).c_str(), path_.c_str(), FALSE)) << Utf8(fixture);
    std::wstring settingsPath = path_.substr(0, path_.find_last_of(L'.')) + L".cfg";
    EXPECT_TRUE(WriteTestFile(settingsPath, settings));
}

// A missing log gives no lines, and text after the last newline is left out.
std::vector<std::string> CPluginCopy::Log() const {
    std::wstring logPath = path_.substr(0, path_.find_last_of(L'.')) + L".log";
    std::vector<std::string> lines;
    if (GetFileAttributesW(logPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return lines;
    }
    std::string bytes = FileBytes(logPath);
    size_t at = 0;
    for (size_t end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(bytes.substr(at, end - at));
    }
    return lines;
}

CScanServer::CScanServer() {
    ServerLaunch launch;
    launch.program = ServerProgram();
    launch.dumpFolder = dumps_.Path();
    StartServer(&server_, launch);
}

std::string CScanServer::Scan(const std::string& request, DWORD timeoutMs) {
    return Request(&server_, request + "\n", timeoutMs);
}

// Closing input ends the server's stream; it must then close its output and exit within
// kDeadlineMs, and what it printed after the last read is returned.
std::string CScanServer::Shutdown(DWORD* exitCode) {
    server_.CloseInput();
    std::string rest;
    EXPECT_EQ(server_.ReadToEnd(kDeadlineMs, &rest), CServerProcess::Read::kClosed);
    EXPECT_TRUE(server_.WaitForExit(kDeadlineMs, exitCode));
    return rest;
}

// For a request expected to end the process: all output up to the close is kept and the exit code
// is returned.
DWORD CScanServer::ScanToExit(const std::string& request, std::string* output) {
    EXPECT_TRUE(server_.Write(request + "\n"));
    EXPECT_EQ(server_.ReadToEnd(kCrashDeadlineMs, output), CServerProcess::Read::kClosed);
    DWORD code = 0xDEAD;
    EXPECT_TRUE(server_.WaitForExit(kCrashDeadlineMs, &code));
    return code;
}

namespace {

// Removes one pair of enclosing quotes; numbers, true, false and escapes inside pass unchanged.
std::string Unquote(std::string value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

// The last report runs to the end of output, since npos as a length takes the rest.
std::vector<ParsedReport> ParseReports(const std::string& output) {
    std::vector<ParsedReport> reports;
    for (size_t at = output.find(">:{"); at != std::string::npos;) {
        const size_t next = output.find(">:{", at + 1);
        reports.push_back(
            ParseReport(output.substr(at, next == std::string::npos ? next : next - at)));
        at = next;
    }
    return reports;
}

// Lines without a quoted key, such as ">:{" and ">:  },", are skipped; eight spaces after ">:"
// mark a shell entry, kept in order, while other keys overwrite fields, so the shells opener is
// stored with value "{".
ParsedReport ParseReport(const std::string& output) {
    ParsedReport report;
    for (const std::string& line : LinesStartingWith(output, ">:")) {
        if (line == ">:}") {
            report.complete = true;
            continue;
        }
        size_t open = line.find('"');
        size_t close = line.find("\":", open + 1);
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::string key = line.substr(open + 1, close - open - 1);
        std::string value = line.substr(close + 2);
        value.erase(0, value.find_first_not_of(' '));
        if (!value.empty() && value.back() == ',') {
            value.pop_back();
        }
        if (line.compare(0, 11, ">:        \"") == 0) {
            report.shells.push_back({key, Unquote(value)});
        } else {
            report.fields[key] = Unquote(value);
        }
    }
    return report;
}

std::vector<std::string> LinesStartingWith(const std::string& output, const std::string& prefix) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = output.substr(at, end - at);
        if (line.compare(0, prefix.size(), prefix) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

// Exactly one dump must exist; otherwise the failure is recorded and empty contents are returned.
DumpContents OnlyDumpContents(const CScanServer& server, const std::string& what) {
    DumpContents contents;
    std::vector<std::wstring> dumps = server.Dumps().Files();
    EXPECT_EQ(dumps.size(), 1u) << what;
    if (dumps.size() != 1) {
        return contents;
    }
    EXPECT_TRUE(ReadDump(server.Dumps().Path() + L"\\" + dumps[0], &contents)) << what;
    return contents;
}

// A fresh server keeps other crashes' dumps out; the ASSERT on hasNote stops the test before note
// fields are read from a dump without one.
void ExpectAccessFaultNoted(const std::string& request, const char* step, uint32_t onScanThread,
                            const std::string& what) {
    CScanServer server;
    std::string output;
    EXPECT_EQ(server.ScanToExit(request, &output), 9u) << what << output;
    DumpContents dump = OnlyDumpContents(server, what);
    EXPECT_EQ(dump.exception.code, 0xC0000005u) << what;
    ASSERT_TRUE(dump.hasNote) << what;
    EXPECT_STREQ(dump.note.step, step) << what;
    EXPECT_EQ(dump.note.onScanThread, onScanThread) << what;
    EXPECT_EQ(WideToUtf8(dump.note.ownerRequest), request) << what;
}
