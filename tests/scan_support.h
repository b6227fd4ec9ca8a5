// Scanning fixture plug-ins with the real program under Wine.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "client/dump_reader.h"
#include "test_support.h"

// A copy of a fixture plug-in in a folder of its own, with its settings.
class CPluginCopy {
  public:
    CPluginCopy(const wchar_t* fixture, const std::string& settings,
                const wchar_t* name = L"plugin.dll");
    const std::wstring& Path() const { return path_; }
    std::string Request() const { return Utf8(path_); }
    // What the plug-in logged, one entry a line.
    std::vector<std::string> Log() const;

  private:
    CScratchFolder folder_;
    std::wstring path_;
};

// The program, started with a dump folder of its own.
class CScanServer {
  public:
    CScanServer();
    // Everything one request wrote, prompt excluded.
    std::string Scan(const std::string& request, DWORD timeoutMs = kDeadlineMs);
    // Closes the input; returns what was written until the process ended.
    std::string Shutdown(DWORD* exitCode);
    // Sends a request that ends the server; what it wrote until then and its
    // exit code (0xDEAD when it did not end in time).
    DWORD ScanToExit(const std::string& request, std::string* output);
    CServerProcess& Process() { return server_; }
    const CScratchFolder& Dumps() const { return dumps_; }

  private:
    CScratchFolder dumps_;
    CServerProcess server_;
};

struct ParsedReport {
    std::map<std::string, std::string> fields;  // quotes removed
    std::vector<std::pair<std::string, std::string>> shells;
    bool complete = false;
};

ParsedReport ParseReport(const std::string& output);
// Each report of an answer that holds one after another (a request for all
// a file lists).
std::vector<ParsedReport> ParseReports(const std::string& output);

// The output's lines, in order, that start with prefix.
std::vector<std::string> LinesStartingWith(const std::string& output, const std::string& prefix);

bool Contains(const std::vector<std::string>& lines, const std::string& line);

// The one dump a server wrote, read.
DumpContents OnlyDumpContents(const CScanServer& server, const std::string& what);

// A request that ends a fresh server with exit code 9 and one dump of an
// access violation, whose note names this request as the crashed thread's
// owner, the call into the plug-in that ran, and whether it was the scan
// thread's.
void ExpectAccessFaultNoted(const std::string& request, const char* step, uint32_t onScanThread,
                            const std::string& what);
