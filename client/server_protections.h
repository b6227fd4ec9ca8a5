// --untrusted: every scan server starts with fewer rights. Its token is
// this process's own restricted (no administrator rights, no privileges) at
// low integrity, and it carries two mitigation policies: no child processes,
// no extension points. Each is looked up at run time and reported as
// applied or not, with why; one the system refuses is left out and the
// server starts without it. One ledger serves every server start of a run:
// what one start found wanting is left out of the starts after it, so the
// run reports each protection once.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "client/restricted_token.h"

struct ProtectionOutcome {
    std::string name;  // "low integrity"
    bool applied = false;
    // How it was seen in effect, or why it was not applied.
    std::string why;
};

// What CreateProcess is given for one server.
struct ServerStart {
    std::wstring program;
    std::wstring commandLine;
    const wchar_t* currentFolder = nullptr;
    // Where it writes its dumps and pictures: opened to low integrity
    // before a server at low integrity starts, else it starts without it.
    std::wstring dumpFolder;
    STARTUPINFOEXW startup = {};
    std::vector<HANDLE> inherit;  // exactly these
};

class CServerProtections {
  public:
    CServerProtections();

    // CreateProcess's part of a server start, suspended: with every
    // protection not yet found wanting. When the system refuses the start
    // with them, each is left out in turn to find the one it refuses. False
    // with the error when it will not start even without any.
    bool Create(const ServerStart& start, PROCESS_INFORMATION* info, DWORD* error);

    // Each protection, in a fixed order: applied once a server ran with it.
    std::vector<ProtectionOutcome> Outcomes() const;

  private:
    bool TryStart(unsigned wanted, ServerStart start, PROCESS_INFORMATION* info, DWORD* error);
    RestrictedToken TokenFor(TokenWish wish, const std::wstring& dumpFolder);
    void Note(int protection, bool applied, const std::string& why);
    unsigned Wanted() const;

    mutable std::mutex mutex_;
    std::vector<ProtectionOutcome> outcomes_;
    std::vector<bool> refused_;  // found wanting: left out from then on
};
