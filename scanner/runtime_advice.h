// What the DLLs that real plug-ins most often fail for belong to, and what a
// user can do about it: the Microsoft Visual C++ runtimes and their debug
// builds, and the .NET pieces of C++/CLI plug-ins. Consulted by the words for
// a failed load and for a crash.
#pragma once

#include <string>
#include <vector>

#include "client/pe_machine.h"

struct RuntimeAdvice {
    enum class Kind {
        kNone,         // a DLL we know nothing of
        kPartOf,       // part of something the user can install: see belongsTo
        kAboutPlugin,  // says something of the plug-in itself: see sentence
    };
    Kind kind = Kind::kNone;
    // kPartOf: "the Microsoft Visual C++ 2015–2022 Redistributable (x64)".
    std::string belongsTo;
    // kAboutPlugin: "this is a debug build of the plug-in: ...".
    std::string sentence;

    bool operator==(const RuntimeAdvice& other) const {
        return kind == other.kind && belongsTo == other.belongsTo && sentence == other.sentence;
    }
};

// For a DLL named as an importer names it ("MSVCP140.dll"), needed by a DLL
// of that architecture.
RuntimeAdvice AdviceForMissingDll(const std::string& dllName, PeArch arch);

// Whether a module is the host shim of C++/CLI plug-ins built for .NET
// (Ijwhost.dll), which starts .NET when the plug-in is first called.
bool IsDotNetHostShim(const std::string& moduleName);

// The runtime a ".runtimeconfig.json" asks for, in words: "the .NET Desktop
// Runtime 8.0 (x64) (Microsoft.WindowsDesktop.App 8.0.0)"; "" when the text
// names none.
std::string DotNetRuntimeWanted(const std::string& runtimeConfig, PeArch arch);

// The "<name>.runtimeconfig.json" that lies beside a .NET DLL, naming the
// runtime it wants; "" when there is none.
std::wstring RuntimeConfigBeside(const std::wstring& dllPath);

// Words for a crash inside the .NET host shim: ".NET could not be started
// for it", with the runtime its runtime configuration (a path, "" for none)
// asks for.
std::string DotNetStartFailure(const std::wstring& runtimeConfigPath, PeArch arch);
