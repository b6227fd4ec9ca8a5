// The token a server runs with under --untrusted: this process's own,
// restricted (no privileges, the Administrators group deny-only) and at low
// integrity, each part as asked. Every function that makes it is looked up
// at run time, and each part is read back from the token made: what the
// system accepted but did not put in the token counts as not applied.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/unique_resource.h"

struct TokenWish {
    bool noAdministrators = false;
    bool noPrivileges = false;
    bool lowIntegrity = false;
    bool Any() const { return noAdministrators || noPrivileges || lowIntegrity; }
};

// One part of the token: whether it is there, and how that was seen or why not.
struct TokenPart {
    bool applied = false;
    std::string why;
};

struct RestrictedToken {
    CUniqueHandle token;  // null when none could be made: every part says why
    TokenPart noAdministrators, noPrivileges, lowIntegrity;
};

RestrictedToken MakeRestrictedToken(const TokenWish& wish);

// CreateProcessAsUserW, looked up at run time; null where the system has none.
using CreateAsUserFunction = BOOL(WINAPI*)(HANDLE, LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES,
                                           LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
                                           LPSTARTUPINFOW, LPPROCESS_INFORMATION);
CreateAsUserFunction CreateProcessAsUserFunction();

// Labels folder low integrity, inherited by what is made in it, so a server
// at low integrity may write its dumps and pictures there. False with the
// reason when the system refuses.
bool OpenToLowIntegrity(const std::wstring& folder, std::string* error);
