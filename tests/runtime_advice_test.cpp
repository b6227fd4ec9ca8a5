// What the DLLs real plug-ins most often fail for belong to, and the .NET
// runtime a C++/CLI plug-in asks for.
#include <gtest/gtest.h>

#include "scanner/runtime_advice.h"

namespace {

// Raw UTF-8 bytes kept in one constant and placed between the two years in each expected name of
// the newest redistributable.
const std::string kDash = "\xE2\x80\x93";

// Names match in any letter case, and the architecture picks the (x64) or (x86) suffix. Each 140
// helper DLL maps to the same redistributable, a D before the extension or before a suffix marks a
// debug build, and MSVCR71 has no installer, so it gets a sentence about the plug-in instead.
TEST(RuntimeAdvice, KnownRuntimesAndWhatToDo) {
    using Kind = RuntimeAdvice::Kind;
    // Shared by every debug runtime name, whatever its version.
    const std::string debug =
        "This is a debug build of the plug-in: its debug runtime comes only with Visual Studio; "
        "ask its maker for a release build";
    struct Case {
        const char* dll;
        PeArch arch;
        Kind kind;
        std::string words;  // belongsTo or sentence
    } cases[] = {
        {"VCRUNTIME140.dll", PeArch::kX64, Kind::kPartOf,
         "the Microsoft Visual C++ 2015" + kDash + "2022 Redistributable (x64)"},
        {"vcruntime140_1.DLL", PeArch::kX64, Kind::kPartOf,
         "the Microsoft Visual C++ 2015" + kDash + "2022 Redistributable (x64)"},
        {"MSVCP140_ATOMIC_WAIT.dll", PeArch::kX86, Kind::kPartOf,
         "the Microsoft Visual C++ 2015" + kDash + "2022 Redistributable (x86)"},
        {"MSVCP140_CODECVT_IDS.dll", PeArch::kX64, Kind::kPartOf,
         "the Microsoft Visual C++ 2015" + kDash + "2022 Redistributable (x64)"},
        {"CONCRT140.dll", PeArch::kX64, Kind::kPartOf,
         "the Microsoft Visual C++ 2015" + kDash + "2022 Redistributable (x64)"},
        {"VCOMP140.DLL", PeArch::kX86, Kind::kPartOf,
         "the Microsoft Visual C++ 2015" + kDash + "2022 Redistributable (x86)"},
        {"MSVCR120.dll", PeArch::kX64, Kind::kPartOf,
         "the Microsoft Visual C++ 2013 Redistributable (x64)"},
        {"msvcp110.dll", PeArch::kX86, Kind::kPartOf,
         "the Microsoft Visual C++ 2012 Redistributable (x86)"},
        {"MSVCR100.dll", PeArch::kX64, Kind::kPartOf,
         "the Microsoft Visual C++ 2010 Redistributable (x64)"},
        {"MSVCP90.dll", PeArch::kX86, Kind::kPartOf,
         "the Microsoft Visual C++ 2008 Redistributable (x86)"},
        {"MSVCR80.dll", PeArch::kX86, Kind::kPartOf,
         "the Microsoft Visual C++ 2005 Redistributable (x86)"},
        {"MSVCR71.dll", PeArch::kX86, Kind::kAboutPlugin,
         "It is part of the Microsoft Visual C++ .NET 2003 runtime (x86), which has no "
         "installer of its own and should ship with the plug-in; ask its maker"},
        {"ucrtbase.dll", PeArch::kX64, Kind::kPartOf,
         "the Universal C Runtime, which comes with Windows 10 and later and, on older Windows, "
         "with the Microsoft Visual C++ 2015" +
             kDash + "2022 Redistributable (x64)"},
        {"VCRUNTIME140D.dll", PeArch::kX64, Kind::kAboutPlugin, debug},
        {"MSVCP140D.dll", PeArch::kX64, Kind::kAboutPlugin, debug},
        {"msvcp140_2d.dll", PeArch::kX64, Kind::kAboutPlugin, debug},
        {"MSVCP140D_ATOMIC_WAIT.dll", PeArch::kX64, Kind::kAboutPlugin, debug},
        {"ucrtbased.dll", PeArch::kX64, Kind::kAboutPlugin, debug},
        {"MSVCR100D.dll", PeArch::kX86, Kind::kAboutPlugin, debug},
        {"MSVCRTD.dll", PeArch::kX86, Kind::kAboutPlugin, debug},
        {"Ijwhost.dll", PeArch::kX64, Kind::kAboutPlugin,
         "This is a .NET plug-in whose host shim (Ijwhost.dll, shipped beside it) is missing; "
         "reinstalling the plug-in may fix this"},
        {"mscoree.dll", PeArch::kX86, Kind::kPartOf,
         "the Microsoft .NET Framework, which this .NET plug-in needs"},
        // Names that only look like them.
        {"msvcp140x.dll", PeArch::kX64, Kind::kNone, ""},
        {"vcruntime.dll", PeArch::kX64, Kind::kNone, ""},
        {"dd.dll", PeArch::kX64, Kind::kNone, ""},
        {"d", PeArch::kX64, Kind::kNone, ""},
        {"", PeArch::kX64, Kind::kNone, ""},
    };
    // A kPartOf result carries the product's name in belongsTo; the other kinds carry a whole
    // sentence, which must be empty for kNone.
    for (const Case& c : cases) {
        RuntimeAdvice advice = AdviceForMissingDll(c.dll, c.arch);
        EXPECT_EQ(advice.kind, c.kind) << c.dll;
        EXPECT_EQ(c.kind == Kind::kPartOf ? advice.belongsTo : advice.sentence, c.words) << c.dll;
    }
}

// Only the first framework matters: a single "framework" or the first of "frameworks". Its version
// is cut to major.minor in the product part, so 6.0.0 gives 6.0, while the full version goes in
// brackets; a name with no known product is used as it is.
TEST(RuntimeAdvice, DotNetRuntimeFromItsConfiguration) {
    struct Case {
        const char* what;
        const char* json;
        std::string wanted;
    } cases[] = {
        {"one framework",
         R"({"runtimeOptions":{"tfm":"net6.0","framework":{"name":"Microsoft.NETCore.App","version":"6.0.0"}}})",
         "the .NET Runtime 6.0 (x64) (Microsoft.NETCore.App 6.0.0)"},
        {"a list, the first starts it",
         R"({"runtimeOptions":{"frameworks":[{"name":"Microsoft.WindowsDesktop.App","version":"8.0.1"},
            {"name":"Microsoft.NETCore.App","version":"8.0.1"}]}})",
         "the .NET Desktop Runtime 8.0 (x64) (Microsoft.WindowsDesktop.App 8.0.1)"},
        {"comments, as the SDK writes them",
         "{ // made by the build\n \"runtimeOptions\": {\"framework\": {\"name\": "
         "\"Microsoft.AspNetCore.App\", \"version\": \"7.0\"}}}",
         "the ASP.NET Core Runtime 7.0 (x64) (Microsoft.AspNetCore.App 7.0)"},
        {"no version", R"({"runtimeOptions":{"framework":{"name":"Other.App"}}})",
         "the Other.App (x64) (Other.App)"},
        {"no framework", R"({"runtimeOptions":{"tfm":"net8.0"}})", ""},
        {"an empty list", R"({"runtimeOptions":{"frameworks":[]}})", ""},
        {"a name that is no text", R"({"runtimeOptions":{"framework":{"name":5}}})", ""},
        {"not JSON", "runtimeOptions", ""},
        {"empty", "", ""},
    };
    // Anything without a usable framework, from a missing one to unparsable text, gives an empty
    // string rather than a failure.
    for (const Case& c : cases) {
        // The architecture passed in is where the (x64) suffix comes from.
        EXPECT_EQ(DotNetRuntimeWanted(c.json, PeArch::kX64), c.wanted) << c.what;
    }
}

}  // namespace
