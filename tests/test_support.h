// Helpers shared by the test programs: paths beside the test program,
// scratch folders, and capturing what the message channel writes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "client/server_process.h"
#include "foundation/unique_resource.h"

// How long any wait in a test may take: 20 s, or VSM_TEST_DEADLINE_MS where
// everything runs slower (32-bit Wine under emulation).
extern const DWORD kDeadlineMs;
// How long a crashing server may take to end: under Wine a dump takes far
// longer while other servers write theirs.
extern const DWORD kCrashDeadlineMs;

// VessimarScanServer.x64.exe or .x86.exe, whichever this build makes.
std::wstring ServerProgram();

// A program or DLL built next to the test program.
std::wstring BuiltFile(const wchar_t* name);

// A fresh, empty folder under the temporary folder, removed with all it holds.
// Removes a folder and everything in it.
void RemoveTree(const std::wstring& folder);

class CScratchFolder {
  public:
    CScratchFolder();
    ~CScratchFolder();
    const std::wstring& Path() const { return path_; }
    std::vector<std::wstring> Files() const;

  private:
    std::wstring path_;
};

// Points the message channel at a file and gives back what was written.
class CChannelCapture {
  public:
    CChannelCapture();
    ~CChannelCapture();
    std::string Take();

  private:
    CScratchFolder folder_;
    CUniqueFile file_;
    void* previous_;
};

std::string Utf8(const std::wstring& text);

// Up to limit bytes of a file; "<cannot open>" when it cannot be opened.
std::string FileBytes(const std::wstring& path, DWORD limit = 1u << 30);
// How often text occurs in within, overlaps included.
size_t Count(const std::string& within, const std::string& text);

// The text's lines, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// Creates or replaces a file with these bytes.
bool WriteTestFile(const std::wstring& path, const std::string& bytes);

// Starts a server with both pipes and reads its banner and first prompt.
void StartServer(CServerProcess* server, const ServerLaunch& launch);
// Sends one request and returns everything up to the next prompt, excluded.
std::string Request(CServerProcess* server, const std::string& line, DWORD timeoutMs = kDeadlineMs);
