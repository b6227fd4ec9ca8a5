/*
 * Builds the token an untrusted server runs with, starting from this process's own token through
 * CreateRestrictedToken, which is looked up in advapi32.dll at run time. Each part asked for in
 * the TokenWish is then read back from the new token into its TokenPart, so success is judged by
 * the token's contents and not by a call's return. Low integrity is set on the new token after it
 * is made. OpenToLowIntegrity gives a folder a low mandatory label so that such a server can write
 * there.
 */
#include "client/restricted_token.h"

#include <aclapi.h>
#include <sddl.h>

#include "foundation/host_text.h"

namespace {

using CreateRestrictedFunction = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, PSID_AND_ATTRIBUTES, DWORD,
                                               PLUID_AND_ATTRIBUTES, DWORD, PSID_AND_ATTRIBUTES,
                                               PHANDLE);
using SetInformationFunction = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD);

// advapi32.dll's, looked up by name: a missing one is said, never a start
// that fails to load.
template <typename Function>
Function Advapi(const char* name) {
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    if (!advapi) {
        advapi = LoadLibraryW(L"advapi32.dll");
    }
    // The result is null when the module or the export is missing, and callers report that as a
    // reason.
    return advapi
               ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(advapi, name)))
               : nullptr;
}

// The token's attributes of the Administrators group; false when it has none.
bool AdministratorsAttributes(HANDLE token, DWORD* attributes) {
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(admins);
    // A group list bigger than this buffer makes GetTokenInformation fail, and then false is
    // returned.
    alignas(8) BYTE buffer[8192];
    // The size is reused: it first gives the SID buffer's room, then GetTokenInformation
    // overwrites it.
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size) ||
        !GetTokenInformation(token, TokenGroups, buffer, sizeof(buffer), &size)) {
        return false;
    }
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer);
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        if (EqualSid(groups->Groups[i].Sid, admins)) {
            *attributes = groups->Groups[i].Attributes;
            return true;
        }
    }
    return false;
}

TokenPart ReadAdministrators(HANDLE token) {
    DWORD attributes = 0;
    if (!AdministratorsAttributes(token, &attributes)) {
        // A token with no Administrators group at all has nothing to deny, so this counts as
        // applied.
        return {true, "its user is not in the Administrators group"};
    }
    // SE_GROUP_USE_FOR_DENY_ONLY is the attribute that CreateRestrictedToken puts on each SID in
    // its deny list.
    if (attributes & SE_GROUP_USE_FOR_DENY_ONLY) {
        return {true, "the Administrators group is deny-only in its token"};
    }
    return {false, "the system left the Administrators group enabled in its token"};
}

// DISABLE_MAX_PRIVILEGE keeps one privilege, bypass traverse checking.
TokenPart ReadPrivileges(HANDLE token) {
    alignas(8) BYTE buffer[8192];
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenPrivileges, buffer, sizeof(buffer), &size)) {
        return {false,
                "its token's privileges cannot be read, " + DescribeSystemError(GetLastError())};
    }
    const DWORD count = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer)->PrivilegeCount;
    // Only the count is checked, not which privilege is left. For example, a count of 3 gives "the
    // system kept 3 privileges".
    if (count <= 1) {
        return {true, "its token holds no privilege but bypass traverse checking"};
    }
    return {false, "the system kept " + std::to_string(count) + " privileges in its token"};
}

DWORD IntegrityLevel(HANDLE token) {
    alignas(8) BYTE buffer[256];
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof(buffer), &size)) {
        return 0;
    }
    PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
    // The level is the label SID's last subauthority, so S-1-16-4096 gives 4096,
    // SECURITY_MANDATORY_LOW_RID. A failed read gives 0, which matches no level.
    return *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
}

TokenPart LowerIntegrity(HANDLE token) {
    const auto set = Advapi<SetInformationFunction>("SetTokenInformation");
    if (!set) {
        return {false, "advapi32.dll has no SetTokenInformation"};
    }
    BYTE low[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(low);
    CreateWellKnownSid(WinLowLabelSid, nullptr, low, &size);
    TOKEN_MANDATORY_LABEL label = {{low, SE_GROUP_INTEGRITY}};
    // The length covers the label structure plus the bytes of the SID it points to.
    if (!set(token, TokenIntegrityLevel, &label, sizeof(label) + GetLengthSid(low))) {
        return {false, "SetTokenInformation refused it, " + DescribeSystemError(GetLastError())};
    }
    // The level is read back because the call succeeding alone is not trusted.
    const DWORD level = IntegrityLevel(token);
    if (level == SECURITY_MANDATORY_LOW_RID) {
        return {true, "its token's integrity level is S-1-16-4096"};
    }
    return {false,
            "the system accepted the level but the token kept S-1-16-" + std::to_string(level)};
}

}  // namespace

RestrictedToken MakeRestrictedToken(const TokenWish& wish) {
    RestrictedToken made;
    // Every part is marked not applied with the same reason, and the token stays null.
    auto none = [&](const std::string& why) {
        made.noAdministrators = made.noPrivileges = made.lowIntegrity = {false, why};
        return std::move(made);
    };
    const auto restrict = Advapi<CreateRestrictedFunction>("CreateRestrictedToken");
    if (!restrict) {
        return none("advapi32.dll has no CreateRestrictedToken");
    }
    // A token is only made where CreateProcessAsUserW also exists to start a server with it.
    if (!CreateProcessAsUserFunction()) {
        return none("advapi32.dll has no CreateProcessAsUserW");
    }
    CUniqueHandle own;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, own.Put())) {
        return none("its own token cannot be opened, " + DescribeSystemError(GetLastError()));
    }
    // Derived from our own, so starting a process with it takes no privilege.
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(admins);
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size);
    // Attributes are 0. The Administrators SID is passed as the sole deny-only SID, and only when
    // noAdministrators is asked.
    SID_AND_ATTRIBUTES denied = {admins, 0};
    // Privileges are stripped with DISABLE_MAX_PRIVILEGE only when asked. Otherwise the token is a
    // plain restricted copy.
    if (!restrict(own.Get(), wish.noPrivileges ? DISABLE_MAX_PRIVILEGE : 0,
                  wish.noAdministrators ? 1 : 0, wish.noAdministrators ? &denied : nullptr, 0,
                  nullptr, 0, nullptr, made.token.Put())) {
        return none("CreateRestrictedToken failed, " + DescribeSystemError(GetLastError()));
    }
    // Parts not asked for keep applied false and an empty reason.
    if (wish.noAdministrators) {
        made.noAdministrators = ReadAdministrators(made.token.Get());
    }
    if (wish.noPrivileges) {
        made.noPrivileges = ReadPrivileges(made.token.Get());
    }
    if (wish.lowIntegrity) {
        made.lowIntegrity = LowerIntegrity(made.token.Get());
    }
    return made;
}

CreateAsUserFunction CreateProcessAsUserFunction() {
    // The static local means the lookup runs once, and later calls return the same pointer.
    static const auto create = Advapi<CreateAsUserFunction>("CreateProcessAsUserW");
    return create;
}

bool OpenToLowIntegrity(const std::wstring& folder, std::string* error) {
    // A mandatory label: low, inherited by files and folders, no writing up.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"S:(ML;OICI;NW;;;LW)", SDDL_REVISION_1, &descriptor, nullptr)) {
        *error = DescribeSystemError(GetLastError());
        return false;
    }
    // Owned frees the descriptor on every return from here on.
    CUniqueLocalMemory owned(descriptor);
    PACL label = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    // The label points into the descriptor, so the descriptor must outlive the
    // SetNamedSecurityInfoW call below.
    GetSecurityDescriptorSacl(descriptor, &present, &label, &defaulted);
    // LABEL_SECURITY_INFORMATION writes only the mandatory label, and the null arguments leave the
    // owner, group and DACL as they are.
    const DWORD result =
        SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                              LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, label);
    // SetNamedSecurityInfoW returns its error code directly instead of setting the last error.
    if (result != ERROR_SUCCESS) {
        *error = DescribeSystemError(result);
        return false;
    }
    return true;
}
