// A plug-in that changes the process's state (the C locale, the FPU, the
// search path, ...) leaves no trace on the plug-ins scanned and checked after
// it in the same server, and its own record names what it changed.
#include <gtest/gtest.h>

#include "scanner_support.h"
#include "test_support.h"

namespace {

// What differs between two scans of the same plug-in anyway: where it lies,
// when and how long, and the files the run wrote.
void DropRunFacts(Json* value) {
    if (value->is_array()) {
        for (Json& item : *value) {
            DropRunFacts(&item);
        }
        return;
    }
    if (!value->is_object()) {
        return;
    }
    for (const char* key : {"path", "file", "seconds", "scanSeconds", "peakMemoryMb",
                            "editorPicture", "picture", "modified", "fileTime", "cached", "size"}) {
        value->erase(key);
    }
    for (auto& item : value->items()) {
        DropRunFacts(&item.value());
    }
}

// Whether one of a list of texts holds the words.
bool Holds(const Json& list, const std::string& words) {
    for (const Json& text : list) {
        if (text.is_string() && text.get<std::string>().find(words) != std::string::npos) {
            return true;
        }
    }
    return false;
}

Json Comparable(const Json& record) {
    Json copy = record;
    DropRunFacts(&copy);
    return copy;
}

// Each change comes first in a server, a healthy plug-in follows it: at -j 1
// one server takes them in order. The healthy ones read as in a folder of
// their own; each changer's record (and, for the locale, its check) names
// what it changed.
TEST(ProcessState, WhatAPluginChangesTheNextDoesNotInherit) {
    struct Case {
        const char* change;  // the fixture's changeState=
        const char* warning;
        bool checkWarns;  // a warning of the first-use check, too
    } cases[] = {
        {"locale",
         "Changed the process's locale to German_Germany.1252 (msvcrt.dll) and left "
         "it so: a host's numbers would then be written with a decimal comma",
         true},
        {"ucrtLocale", "Changed the process's locale to German_Germany.1252 (ucrtbase.dll)", true},
        {"threadLocale", "Changed the thread's locale to de-DE (SetThreadLocale)", false},
        {"fpu",
         "Changed the thread's floating-point state (flush-to-zero and "
         "denormals-are-zero on, SSE divide-by-zero exceptions unmasked, x87 rounding "
         "toward zero, x87 precision 24 bits)",
         false},
        {"directory", "Changed the current directory to C:\\windows", false},
        {"dllDirectory", "Set the DLL search folder (SetDllDirectory) to C:\\windows\\temp", false},
        {"path", "Changed PATH and left it so (added C:\\PluginTools)", false},
        {"addDllDirectory", "(AddDllDirectory or SetDefaultDllDirectories", false},
        {"errorMode", "Changed the process's error mode (SetErrorMode)", false},
        {"stdHandles", "Changed the process's standard handles", false},
        {"priority", "Changed the process's priority class from normal to idle", false},
        {"affinity", "Changed the process's processor affinity", false},
    };
    const std::string healthy = "name=Healthy\nparams=2\nchunk=1\n";
    CPluginFolder reference;
    reference.Add(L"Healthy.dll", healthy);
    reference.Add(L"HealthyClap.clap", "", L"fixture_clap.clap");
    CPluginFolder plugins;
    int n = 0;
    for (const Case& c : cases) {
        wchar_t prefix[8];
        swprintf(prefix, 8, L"%02d", n++);
        plugins.Add(std::wstring(prefix) + L"a-changer.dll",
                    healthy + "changeState=" + c.change + "\n");
        plugins.Add(std::wstring(prefix) + L"b-healthy.dll", healthy);
    }
    // A CLAP plug-in changes the locale, a CLAP plug-in follows it.
    plugins.Add(L"90a-changer.clap", "changeState=locale\n", L"fixture_clap.clap");
    plugins.Add(L"90b-healthy.clap", "", L"fixture_clap.clap");
    // A plug-in that installs its own exception filter, then one that crashes:
    // the crash is still a crash, with its dump, charged to the one that crashed.
    plugins.Add(L"91a-filter.dll", "name=Filter\nfilter=entry\n");
    plugins.Add(L"91b-crasher.dll", "name=Crasher\nfaultOn=45\n");

    CScratchFolder work;
    ScannerRun clean = RunScanner({L"--check", L"-j", L"1", reference.Path()}, work, 120000);
    ScannerRun run =
        RunScanner({L"--check", L"-j", L"1", L"--timeout", L"20", plugins.Path()}, work, 600000);
    const Json healthyRecord = Comparable(Record(clean, "Healthy.dll"));
    ASSERT_EQ(Record(clean, "Healthy.dll")["check"].value("verdict", ""), "passed") << clean.output;

    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        char prefix[8];
        snprintf(prefix, 8, "%02d", n++);
        const Json& changer = Record(run, std::string(prefix) + "a-changer.dll");
        EXPECT_EQ(changer.value("status", ""), "ok") << changer.dump();
        EXPECT_TRUE(Holds(changer.value("warnings", Json::array()), c.warning)) << changer.dump();
        EXPECT_EQ(Holds(changer["check"].value("warnings", Json::array()), c.warning), c.checkWarns)
            << changer["check"].dump();
        // Its own check's lines are read whole, whatever it changed meanwhile.
        EXPECT_EQ(changer["check"].value("verdict", ""), c.checkWarns ? "warnings" : "passed");
        EXPECT_EQ(Comparable(changer["check"]["steps"]), healthyRecord["check"]["steps"]);
        EXPECT_EQ(Comparable(Record(run, std::string(prefix) + "b-healthy.dll")), healthyRecord);
    }
    const Json& clapChanger = Record(run, "90a-changer.clap");
    EXPECT_TRUE(Holds(clapChanger.value("warnings", Json::array()),
                      "Changed the process's locale to German_Germany.1252"))
        << clapChanger.dump();
    EXPECT_EQ(Comparable(Record(run, "90b-healthy.clap")["members"]),
              Comparable(Record(clean, "HealthyClap.clap")["members"]));

    EXPECT_TRUE(Holds(Record(run, "91a-filter.dll").value("warnings", Json::array()),
                      "Replaced the process's unhandled-exception filter"))
        << Record(run, "91a-filter.dll").dump();
    const Json& crasher = Record(run, "91b-crasher.dll");
    EXPECT_EQ(crasher.value("status", ""), "crashed") << crasher.dump();
    EXPECT_EQ(crasher.value("exitCode", 0), 9) << crasher.dump();
    const std::string dump = crasher.value("dumpPath", "");
    EXPECT_NE(GetFileAttributesW(Utf8ToWide(dump).c_str()), INVALID_FILE_ATTRIBUTES) << dump;
}

}  // namespace
