#include "scanner/load_error_words.h"

#include <windows.h>

#include <cstdlib>

#include "client/pe_machine.h"
#include "foundation/host_text.h"
#include "scanner/grouped.h"
#include "scanner/runtime_advice.h"

namespace {

// The server's own words (probe/scan_request.cpp): the first line of every
// request names it, and a failed load ends with the system's code.
constexpr char kScanningPrefix[] = "Scanning plugin: '";
constexpr char kLoadFailedPrefix[] = "Failed to load library, err=";

// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// "needed by Foo.dll through A.dll, B.dll": the DLL asked about, then the
// DLLs down to the importer.
std::string HowNeeded(const MissingDll& missing) {
    std::string how = missing.delayLoaded ? "delay-loaded by " : "needed by ";
    for (size_t i = 0; i < missing.via.size(); ++i) {
        how += (i == 0 ? "" : i == 1 ? " through " : ", ") + missing.via[i];
    }
    return how;
}

// "It is part of X; installing it may fix this", a sentence for each advice
// the DLLs share, naming them where not all are concerned.
std::string AdviceText(const std::vector<std::string>& names, PeArch arch) {
    auto groups = GroupedInOrder<RuntimeAdvice>(
        names, [arch](const std::string& name) { return AdviceForMissingDll(name, arch); });
    std::string text;
    for (const auto& [advice, group] : groups) {
        const bool all = group.size() == names.size();
        const bool one = group.size() == 1;
        std::string sentence;
        switch (advice.kind) {
            case RuntimeAdvice::Kind::kNone:
                continue;
            case RuntimeAdvice::Kind::kPartOf:
                sentence = (all ? (one ? "It" : "They") : Listed(group)) + (one ? " is" : " are") +
                           " part of " + advice.belongsTo + "; installing it may fix this";
                break;
            case RuntimeAdvice::Kind::kAboutPlugin:
                sentence = all ? advice.sentence : Listed(group) + ": " + advice.sentence;
                break;
        }
        text += ". " + sentence;
    }
    return text;
}

// The DLL the server tried to load: the record's path, or else the one the
// server's first line names (a shell member's identifier cut off).
std::wstring LoadedPath(const PluginRecord& record, const RequestOutput& output) {
    // A bundle's record names the folder; the loader was given its binary.
    std::string path = record.binary.value_or("");
    if (path.empty()) {
        path = record.path.value_or("");
    }
    const size_t length = sizeof(kScanningPrefix) - 1;
    for (size_t i = 0; path.empty() && i < output.info.size(); ++i) {
        const std::string& line = output.info[i];
        if (line.compare(0, length, kScanningPrefix) == 0 && line.back() == '\'') {
            path = line.substr(length, line.size() - length - 1);
        }
    }
    return Utf8ToWide(path.substr(0, path.find('>')));
}

}  // namespace

bool LoadErrorCode(const std::string& serverError, unsigned long* code) {
    const size_t length = sizeof(kLoadFailedPrefix) - 1;
    if (serverError.compare(0, length, kLoadFailedPrefix) != 0 || serverError.size() == length) {
        return false;
    }
    const char* digits = serverError.c_str() + length;
    bool signOrDigit = *digits == '-' || (*digits >= '0' && *digits <= '9');
    char* end = nullptr;
    long value = strtol(digits, &end, 10);  // written with %i: signed
    if (!signOrDigit || *end != 0) {
        return false;
    }
    *code = static_cast<unsigned long>(static_cast<DWORD>(value));
    return true;
}

std::string LoadErrorText(unsigned long code, const std::string& platform) {
    switch (code) {
        case ERROR_BAD_EXE_FORMAT:
            return "Cannot load: not a valid " + (platform.empty() ? "" : platform + " ") +
                   "DLL (damaged or built for another system)";
        case ERROR_NOACCESS:
        case ERROR_DLL_INIT_FAILED:
            return "Cannot load: its initialisation (DllMain) failed or crashed";
        default:
            return "Cannot load: " + DescribeSystemError(code);
    }
}

std::string MissingDllsText(const std::vector<MissingDll>& missing, PeArch arch) {
    auto groups = GroupedInOrder<std::string>(missing, HowNeeded);
    std::string text;
    std::vector<std::string> names;
    for (const auto& [how, dlls] : groups) {
        std::vector<std::string> grouped;
        for (const MissingDll& dll : dlls) {
            grouped.push_back(dll.name);
            names.push_back(dll.name);
        }
        text += (text.empty() ? "Cannot load: " : "; ") + Listed(grouped) +
                (grouped.size() == 1 ? " is" : " are") + " missing (" + how + ")";
    }
    return text + AdviceText(names, arch);
}

void ExplainLoadFailure(PluginRecord* record, const RequestOutput& output) {
    PluginRecord& r = *record;
    const std::string serverError = r.error.value_or("");
    unsigned long code = 0;
    if (!LoadErrorCode(serverError, &code)) {
        return;
    }
    r.serverError = serverError;
    r.error = LoadErrorText(code, r.platform.value_or(""));
    if (code != ERROR_MOD_NOT_FOUND) {
        return;
    }
    std::wstring path = LoadedPath(r, output);
    PeInfo pe = path.empty() ? PeInfo() : ClassifyPeFile(path);
    if (pe.arch == PeArch::kNone) {
        return;
    }
    DependencyCheck check = FindMissingDlls(path, LoaderSearch(path, pe.arch));
    if (!check.missing.empty()) {
        r.error = MissingDllsText(check.missing, pe.arch);
        r.missingDlls.emplace();
        for (const MissingDll& dll : check.missing) {
            r.missingDlls->push_back(dll.name);
        }
    }
}
