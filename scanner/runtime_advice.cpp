/*
 * Turns a missing DLL's name into advice. The name is lowered and stripped of ".dll", then matched
 * against the Visual C++ release tables, the debug runtimes, the Universal CRT and the .NET
 * pieces, in that order. For .NET plug-ins, RuntimeConfigBeside finds the runtimeconfig.json
 * beside the DLL, DotNetStartFailure reads it, and DotNetRuntimeWanted parses it to name the
 * framework it asks for. Stem is shared, so "IJWHOST.DLL" and "ijwhost" match alike.
 */
#include "scanner/runtime_advice.h"

#include <windows.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "foundation/host_text.h"
#include "scanner/file_io.h"
#include "foundation/path_text.h"

namespace {

// The runtime DLLs of one Visual C++ release, by name stem (lower case, no
// ".dll"); a stem followed by "d" is the same DLL's debug build.
struct VisualCppRelease {
    // Fills the product name between "Visual C++" and "Redistributable" or "runtime" in the
    // advice.
    const char* years;
    std::vector<const char*> stems;
    // False makes AdviceForMissingDll give a sentence about the plug-in instead of something to
    // install.
    bool hasRedistributable = true;
};

// ReleaseOf searches this in order; each stem appears in one release only, so the first match is
// the only one.
const VisualCppRelease kReleases[] = {
    {"2015\xE2\x80\x93"
     "2022",
     {"vcruntime140", "vcruntime140_1", "msvcp140", "msvcp140_1", "msvcp140_2",
      "msvcp140_atomic_wait", "msvcp140_codecvt_ids", "concrt140", "vcomp140", "vccorlib140",
      "vcamp140", "mfc140", "mfc140u", "mfcm140", "mfcm140u"}},
    {"2013",
     {"msvcr120", "msvcp120", "vcomp120", "vccorlib120", "vcamp120", "mfc120", "mfc120u", "mfcm120",
      "mfcm120u"}},
    {"2012",
     {"msvcr110", "msvcp110", "vcomp110", "vccorlib110", "vcamp110", "mfc110", "mfc110u", "mfcm110",
      "mfcm110u"}},
    {"2010", {"msvcr100", "msvcp100", "vcomp100", "mfc100", "mfc100u", "mfcm100", "mfcm100u"}},
    {"2008", {"msvcr90", "msvcp90", "msvcm90", "vcomp90", "mfc90", "mfc90u", "mfcm90", "mfcm90u"}},
    {"2005", {"msvcr80", "msvcp80", "msvcm80", "vcomp", "mfc80", "mfc80u", "mfcm80", "mfcm80u"}},
    // Visual C++ .NET 2003 had no redistributable package: its runtime was
    // meant to ship beside the program.
    {".NET 2003", {"msvcr71", "msvcp71", "mfc71", "mfc71u"}, false},
};

// Debug runtimes whose names do not follow the stem-and-"d" rule: the
// Universal CRT's, Visual C++ 6's, and the 2015–2022 parts that put the "d"
// before their suffix.
const char* const kOtherDebugRuntimes[] = {"ucrtbased",
                                           "msvcrtd",
                                           "msvcp60d",
                                           "mfc42d",
                                           "mfc42ud",
                                           "msvcp140d_atomic_wait",
                                           "msvcp140d_codecvt_ids"};

std::string Lower(std::string text) {
    // Each byte goes through unsigned char, since tolower on a negative char value is undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return text;
}

// "msvcp140" for "MSVCP140.dll".
std::string Stem(const std::string& dllName) {
    std::string stem = Lower(dllName);
    const std::string extension = ".dll";
    // The name must be longer than ".dll", so a bare ".dll" stays as it is; a name without the
    // extension is only lowered.
    if (stem.size() > extension.size() &&
        stem.compare(stem.size() - extension.size(), extension.size(), extension) == 0) {
        stem.resize(stem.size() - extension.size());
    }
    return stem;
}

const VisualCppRelease* ReleaseOf(const std::string& stem) {
    for (const VisualCppRelease& release : kReleases) {
        for (const char* known : release.stems) {
            if (stem == known) {
                return &release;
            }
        }
    }
    return nullptr;
}

bool IsDebugRuntime(const std::string& stem) {
    for (const char* known : kOtherDebugRuntimes) {
        if (stem == known) {
            return true;
        }
    }
    // The size check keeps a lone "d" from being tested as the debug build of an empty stem;
    // "msvcp140d" loses its "d", and "msvcp140" is a 2015–2022 stem, so it counts as debug.
    return stem.size() > 1 && stem.back() == 'd' && ReleaseOf(stem.substr(0, stem.size() - 1));
}

std::string ArchWord(PeArch arch) {
    // Empty for kNone, otherwise " (" plus ArchName's text and ")", appended to the product name.
    return arch == PeArch::kNone ? std::string() : std::string(" (") + ArchName(arch) + ")";
}

// "Microsoft.WindowsDesktop.App" in the words of its installer's name.
std::string RuntimeProduct(const std::string& framework) {
    if (framework == "Microsoft.NETCore.App") {
        return ".NET Runtime";
    }
    if (framework == "Microsoft.WindowsDesktop.App") {
        return ".NET Desktop Runtime";
    }
    if (framework == "Microsoft.AspNetCore.App") {
        return "ASP.NET Core Runtime";
    }
    return framework;
}

// "8.0" of "8.0.1".
std::string MajorMinor(const std::string& version) {
    size_t first = version.find('.');
    // Traced: "8.0.1" has dots at 1 and 3, giving "8.0"; "8.0" and "8" have no second dot, so
    // substr with npos keeps them whole.
    size_t second = first == std::string::npos ? first : version.find('.', first + 1);
    return version.substr(0, second);
}

}  // namespace

RuntimeAdvice AdviceForMissingDll(const std::string& dllName, PeArch arch) {
    const std::string stem = Stem(dllName);
    RuntimeAdvice advice;
    if (const VisualCppRelease* release = ReleaseOf(stem)) {
        advice.kind = RuntimeAdvice::Kind::kPartOf;
        advice.belongsTo = std::string("the Microsoft Visual C++ ") + release->years +
                           (release->hasRedistributable ? " Redistributable" : " runtime") +
                           ArchWord(arch);
        // Without a package to install, the words move into sentence and belongsTo is cleared, so
        // only the field the kind names is set.
        if (!release->hasRedistributable) {
            advice.kind = RuntimeAdvice::Kind::kAboutPlugin;
            advice.sentence = "It is part of " + advice.belongsTo +
                              ", which has no installer of its own and should ship with the "
                              "plug-in; ask its maker";
            advice.belongsTo.clear();
        }
    } else if (IsDebugRuntime(stem)) {
        advice.kind = RuntimeAdvice::Kind::kAboutPlugin;
        advice.sentence =
            "This is a debug build of the plug-in: its debug runtime comes only with Visual "
            "Studio; ask its maker for a release build";
    } else if (stem == "ucrtbase") {
        // ucrtbase is in no release table; its debug build ucrtbased was already caught by
        // IsDebugRuntime.
        advice.kind = RuntimeAdvice::Kind::kPartOf;
        advice.belongsTo =
            "the Universal C Runtime, which comes with Windows 10 and later and, on older "
            "Windows, with the Microsoft Visual C++ 2015\xE2\x80\x93"
            "2022 Redistributable" +
            ArchWord(arch);
    } else if (IsDotNetHostShim(dllName)) {
        // Tested on the original name, which IsDotNetHostShim reduces to its stem itself.
        advice.kind = RuntimeAdvice::Kind::kAboutPlugin;
        advice.sentence =
            "This is a .NET plug-in whose host shim (Ijwhost.dll, shipped beside it) is "
            "missing; reinstalling the plug-in may fix this";
    } else if (stem == "mscoree") {
        advice.kind = RuntimeAdvice::Kind::kPartOf;
        advice.belongsTo = "the Microsoft .NET Framework, which this .NET plug-in needs";
    }
    // A DLL that matches none of the branches keeps kNone with both strings empty.
    return advice;
}

bool IsDotNetHostShim(const std::string& moduleName) {
    return Stem(moduleName) == "ijwhost";
}

std::string DotNetRuntimeWanted(const std::string& runtimeConfig, PeArch arch) {
    using Json = nlohmann::json;
    // Parsed without exceptions and with comments allowed; bad JSON gives a discarded value, which
    // is not an object, so the empty result follows.
    Json config = Json::parse(runtimeConfig, nullptr, false, true);
    if (!config.is_object() || !config.contains("runtimeOptions") ||
        !config["runtimeOptions"].is_object()) {
        return std::string();
    }
    const Json& options = config["runtimeOptions"];
    // One framework, or a list whose first is the one that starts .NET.
    Json framework;
    // A single "framework" object wins over a "frameworks" array; an empty array or a non-object
    // first element falls through to the empty result.
    if (options.contains("framework") && options["framework"].is_object()) {
        framework = options["framework"];
    } else if (options.contains("frameworks") && options["frameworks"].is_array() &&
               !options["frameworks"].empty()) {
        framework = options["frameworks"][0];
    }
    if (!framework.is_object() || !framework.contains("name") || !framework["name"].is_string()) {
        return std::string();
    }
    const std::string name = framework["name"].get<std::string>();
    const std::string version = framework.contains("version") && framework["version"].is_string()
                                    ? framework["version"].get<std::string>()
                                    : std::string();
    // Traced: name "Microsoft.NETCore.App" and version "8.0.1" give "the .NET Runtime 8.0" plus
    // the architecture, then " (Microsoft.NETCore.App 8.0.1)"; without a version, both version
    // parts are left out.
    return "the " + RuntimeProduct(name) + (version.empty() ? "" : " " + MajorMinor(version)) +
           ArchWord(arch) + " (" + name + (version.empty() ? "" : " " + version) + ")";
}

std::wstring RuntimeConfigBeside(const std::wstring& dllPath) {
    size_t slash = dllPath.find_last_of(L"\\/");
    size_t dot = dllPath.find_last_of(L'.');
    // A dot before the last slash lies in a folder name, so the whole path is kept:
    // "C:\a.b\plugin" gives "C:\a.b\plugin.runtimeconfig.json", while "x.dll" gives
    // "x.runtimeconfig.json".
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) {
        dot = dllPath.size();
    }
    std::wstring config = dllPath.substr(0, dot) + L".runtimeconfig.json";
    DWORD attributes = GetFileAttributesW(config.c_str());
    const bool isFile =
        attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    return isFile ? config : std::wstring();
}

std::string DotNetStartFailure(const std::wstring& runtimeConfigPath, PeArch arch) {
    const std::string words = ".NET could not be started for it";
    std::string text;
    // An empty path or an unreadable file gives the generic advice; a file that names no runtime
    // gets its own wording.
    if (runtimeConfigPath.empty() || !ReadWholeFile(runtimeConfigPath, &text)) {
        return words +
               " (a .NET plug-in: installing the .NET runtime it was built for may fix "
               "this; ask its maker which)";
    }
    std::string wanted = DotNetRuntimeWanted(text, arch);
    const std::string file = WideToUtf8(FileNameOf(runtimeConfigPath));
    if (wanted.empty()) {
        return words + " (its " + file + " names no runtime)";
    }
    return words + ": it asks for " + wanted + " in its " + file +
           "; installing that runtime may fix this";
}
