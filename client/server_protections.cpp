/*
 * Starts a scan server with as many of five protections as the system allows, and records for each
 * one whether it held and why. Create asks Wanted for the protections not yet refused. TryStart
 * turns that bit set into a restricted token and process-creation mitigations, noting each refusal
 * before the create and each success after it. A refusal recorded by Note stays for the object's
 * lifetime, so Wanted leaves that protection out of every later start through this object. The
 * mutex lets several threads start servers and read Outcomes at once.
 */
#include "client/server_protections.h"

#include "client/restricted_token.h"
#include "client/start_attributes.h"
#include "foundation/host_text.h"

namespace {

// The order fixes each protection's bit and its index into kNames, refused_ and outcomes_. It also
// decides which one Create drops first: the last listed.
enum Protection {
    kNoAdministrators,
    kNoPrivileges,
    kLowIntegrity,
    kNoChildProcesses,
    kNoExtensionPoints,
    kProtections
};

// The names the console and the JSON file give them (docs/security.md).
const char* const kNames[kProtections] = {"no administrator rights", "no privileges",
                                          "low integrity", "no child processes",
                                          "no extension points"};

// Bit(kLowIntegrity) is 1 << 2, that is 4; all five together make 31.
constexpr unsigned Bit(int protection) {
    return 1u << protection;
}

// GetProcessMitigationPolicy's numbers for the two policies, and the flag
// that says each is on.
constexpr int kExtensionPointPolicy = 6;
constexpr int kChildProcessPolicy = 13;
constexpr DWORD kPolicyOn = 0x1;
// Left where a system that cannot show a policy writes nothing.
constexpr DWORD kUnwritten = 0xA5A5A5A5;

// Whether the system shows a policy it took at the start in effect on the
// process; a system that cannot show it at all is taken at its word.
TokenPart PolicyInEffect(HANDLE process, int policy) {
    using GetPolicy = BOOL(WINAPI*)(HANDLE, int, PVOID, SIZE_T);
    // Looked up once, by name, so a kernel32 without the function still runs; the pointer is then
    // null and the policy is taken as applied.
    static const auto get = reinterpret_cast<GetPolicy>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProcessMitigationPolicy")));
    if (!get) {
        return {true, "the system took it at the start (it has no way to show it)"};
    }
    // The flags are preset so a call that succeeds but writes nothing can be told apart from one
    // that reports the policy off.
    DWORD flags = kUnwritten;
    if (!get(process, policy, &flags, sizeof(flags)) || flags == kUnwritten) {
        return {false, "the system took it at the start but shows no such policy on the server"};
    }
    if (flags & kPolicyOn) {
        return {true, "the system shows it in effect on the server"};
    }
    return {false, "the system took it at the start but shows it off on the server"};
}

}  // namespace

// Every outcome starts as not applied and none as refused, so the first Wanted asks for all five.
CServerProtections::CServerProtections() : refused_(kProtections, false) {
    for (const char* name : kNames) {
        outcomes_.push_back({name, false, "no scan server was started"});
    }
}

// Once a protection is refused, a later success cannot overwrite it, so an outcome that reads
// applied was never refused on any start through this object.
void CServerProtections::Note(int protection, bool applied, const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refused_[protection]) {
        return;  // the first refusal stands
    }
    refused_[protection] = !applied;
    outcomes_[protection].applied = applied;
    outcomes_[protection].why = why;
}

// Example: after kNoPrivileges (index 1, bit 2) is refused, wanted is 31 & ~2, that is 29.
unsigned CServerProtections::Wanted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    unsigned wanted = 0;
    for (int p = 0; p < kProtections; ++p) {
        wanted |= refused_[p] ? 0 : Bit(p);
    }
    return wanted;
}

std::vector<ProtectionOutcome> CServerProtections::Outcomes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_;
}

// The token asked for; one at low integrity only where the server's dump
// folder can be opened to it, for without its dumps a crash goes unseen.
RestrictedToken CServerProtections::TokenFor(TokenWish wish, const std::wstring& dumpFolder) {
    // No token is made when nothing is wished.
    if (!wish.Any()) {
        return RestrictedToken();
    }
    RestrictedToken token = MakeRestrictedToken(wish);
    std::string error;
    if (token.lowIntegrity.applied && !dumpFolder.empty() &&
        !OpenToLowIntegrity(dumpFolder, &error)) {
        Note(kLowIntegrity, false,
             "its dump folder cannot be opened to low integrity (" + error +
                 "), so it started without it");
        // The refusal is already noted, so the token is made again without low integrity, keeping
        // the other wished parts.
        wish.lowIntegrity = false;
        token = MakeRestrictedToken(wish);
    }
    return token;
}

bool CServerProtections::TryStart(unsigned wanted, ServerStart start, PROCESS_INFORMATION* info,
                                  DWORD* error) {
    TokenWish wish;
    wish.noAdministrators = wanted & Bit(kNoAdministrators);
    wish.noPrivileges = wanted & Bit(kNoPrivileges);
    wish.lowIntegrity = wanted & Bit(kLowIntegrity);
    const RestrictedToken token = TokenFor(wish, start.dumpFolder);
    const struct {
        int protection;
        bool wished;
        const TokenPart& part;
    } parts[] = {{kNoAdministrators, wish.noAdministrators, token.noAdministrators},
                 {kNoPrivileges, wish.noPrivileges, token.noPrivileges},
                 {kLowIntegrity, wish.lowIntegrity, token.lowIntegrity}};
    // Refusals are noted before the create, since even a start that then fails has shown the token
    // could not carry these parts.
    for (const auto& part : parts) {
        if (part.wished && !part.part.applied) {
            Note(part.protection, false, part.part.why);
        }
    }
    const bool child = wanted & Bit(kNoChildProcesses);
    const bool extension = wanted & Bit(kNoExtensionPoints);
    CStartAttributes attributes(start.inherit, child ? kChildProcessRestricted : 0,
                                extension ? kExtensionPointDisableAlwaysOn : 0);
    // The system's error is handed back so Create can retry with fewer protections.
    if (!attributes.Get()) {
        *error = GetLastError();
        return false;
    }
    const struct {
        int protection;
        int number;  // GetProcessMitigationPolicy's
        bool wished;
        DWORD refusal;
    } policies[] = {
        {kNoChildProcesses, kChildProcessPolicy, child, attributes.ChildProcessError()},
        {kNoExtensionPoints, kExtensionPointPolicy, extension, attributes.MitigationError()}};
    for (const auto& policy : policies) {
        if (policy.wished && policy.refusal) {
            Note(policy.protection, false,
                 "UpdateProcThreadAttribute refused it, " + DescribeSystemError(policy.refusal));
        }
    }
    start.startup.lpAttributeList = attributes.Get();
    const DWORD flags = CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
    wchar_t* commandLine = &start.commandLine[0];
    // With a restricted token the server starts through CreateProcessAsUserFunction, otherwise
    // with this process's own rights. Either way it starts suspended, so the caller can place it
    // in a job before it runs.
    const BOOL created =
        token.token
            ? CreateProcessAsUserFunction()(token.token.Get(), start.program.c_str(), commandLine,
                                            nullptr, nullptr, TRUE, flags, nullptr,
                                            start.currentFolder, &start.startup.StartupInfo, info)
            : CreateProcessW(start.program.c_str(), commandLine, nullptr, nullptr, TRUE, flags,
                             nullptr, start.currentFolder, &start.startup.StartupInfo, info);
    if (!created) {
        *error = GetLastError();
        return false;
    }
    // Successes are noted only after the create, so a failed attempt never marks a protection
    // applied.
    for (const auto& part : parts) {
        if (part.wished && part.part.applied) {
            Note(part.protection, true, part.part.why);
        }
    }
    for (const auto& policy : policies) {
        if (policy.wished && !policy.refusal) {
            // A policy the attribute list accepted counts as applied only if the system shows it
            // on the new process, or cannot show it at all.
            const TokenPart seen = PolicyInEffect(info->hProcess, policy.number);
            Note(policy.protection, seen.applied, seen.why);
        }
    }
    return true;
}

bool CServerProtections::Create(const ServerStart& start, PROCESS_INFORMATION* info, DWORD* error) {
    const unsigned wanted = Wanted();
    if (TryStart(wanted, start, info, error)) {
        return true;
    }
    const DWORD refusal = *error;
    // With nothing to drop, or a missing program or path, retrying with fewer protections cannot
    // help, so the failure is returned as it is.
    if (wanted == 0 || refusal == ERROR_FILE_NOT_FOUND || refusal == ERROR_PATH_NOT_FOUND) {
        return false;  // not theirs to answer for
    }
    const std::string why = "the system would not start the server with it (" +
                            DescribeSystemError(refusal) + "), so it started without it";
    // One protection is dropped at a time, last listed first: with all five wanted, the first
    // retry asks for 31 & ~16, that is 15, without extension points. Only the dropped one is noted
    // refused, so later starts still ask for the other four.
    for (int p = kProtections - 1; p >= 0; --p) {
        if ((wanted & Bit(p)) && TryStart(wanted & ~Bit(p), start, info, error)) {
            Note(p, false, why);
            return true;
        }
    }
    // The last try asks for none; if even that fails, the first refusal's code is reported rather
    // than this one's.
    if (!TryStart(0, start, info, error)) {
        *error = refusal;
        return false;
    }
    // No single protection can be blamed, so every wanted one is noted refused with the same
    // reason.
    for (int p = 0; p < kProtections; ++p) {
        if (wanted & Bit(p)) {
            Note(p, false, why);
        }
    }
    return true;
}
