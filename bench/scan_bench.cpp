// Figures for scanning at library scale, printed by scripts/bench.sh:
//
//   scan_bench requests SERVER DLL|FOLDER COUNT STARTS
//       the time of one request three ways, interleaved request by request so
//       a load from elsewhere hits all three alike: the probe in this process
//       (what the server does for a request, with its lines going to NUL),
//       one persistent server (COUNT of each), and a server started for each
//       plug-in (STARTS of them, spread over the run).
//   scan_bench memory SERVER DLL|FOLDER WARMUP TOTAL
//       one server's working set and private bytes after WARMUP and after
//       TOTAL requests.
//   scan_bench modules SERVER FOLDER COUNT
//       the whole cost of one VST 3 module, its class list and every class
//       instantiated, two ways interleaved: in this process and through one
//       persistent server; each module a copy of its own (*.vst3 files of
//       FOLDER in turn), so each is loaded afresh.
//   scan_bench module-alone MODULE
//       the small host a module is compared with: this process loads the
//       module, lists its classes, instantiates each and ends; started once
//       per copy, as a host that scans in a process per plug-in would.
//   scan_bench probes DLL|FOLDER FIRST COUNT
//       Wine alone, no scanner and no server: COUNT plug-ins from the FIRST
//       (0-based) probed in this process, the time they took. Two of these
//       side by side, each over half, show what two cores give the work.
//   scan_bench inproc-memory DLL|FOLDER WARMUP TOTAL
//       the same for the probe run in this process: what grows here grows
//       with no server at all (the plug-in's own or the system's).
//
// A FOLDER gives its *.dll (or *.vst3) files, used in turn.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "channel/message_channel.h"
#include "channel/message_pump.h"
#include "client/process_memory.h"
#include "client/scan_session.h"
#include "client/server_process.h"
#include "crash/crash_filter.h"
#include "foundation/host_text.h"
#include "foundation/text.h"
#include "foundation/unique_resource.h"
#include "probe/scan_request.h"
#include "protocol/wire.h"
#include "report/scan_result.h"
#include "report/vst3/module_result.h"

namespace {

constexpr DWORD kRequestLimitMs = 60000;

double Seconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? std::wstring(full, n) : path;
}

// The DLL itself, or the DLLs (or modules) of a folder in name order.
std::vector<std::wstring> Plugins(const std::wstring& given, const wchar_t* pattern = L"\\*.dll") {
    std::wstring path = FullPath(given);
    std::vector<std::wstring> plugins;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        plugins.push_back(path);
        return plugins;
    }
    WIN32_FIND_DATAW data;
    CUniqueFind find(FindFirstFileW((path + pattern).c_str(), &data));
    if (find) {
        do {
            plugins.push_back(path + L"\\" + data.cFileName);
        } while (FindNextFileW(find.Get(), &data));
    }
    std::sort(plugins.begin(), plugins.end());
    return plugins;
}

std::wstring NewTempFolder(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + name + L"-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// What the server does for one request between reading it and the next
// prompt (server/scan_hooks.cpp and the request loop), in this process.
void ProbeInProcess(const std::wstring& path) {
    std::string request = WideToUtf8(path);
    PumpMessages();
    CCountedStringW wide = FromUtf8(request.c_str());
    ScanResult result;
    bool probed = ScanPlugin(wide.Get(), result);
    HoldLinesUntilPrompt();
    if (!probed) {
        LogError(L"%s\n", result.error.Get() ? result.error.Get() : L"");
    }
    WriteReport(result);
    WritePrompt();
}

CUniqueFile g_nul;

void PrepareInProcess(const std::wstring& dumpFolder) {
    InstallCrashFilter();
    static std::wstring folder = dumpFolder;
    SetDumpFolder(folder.c_str());
    g_nul.Reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
    SetChannelOutput(g_nul.Get());
}

bool Completed(const RequestResult& result) {
    return result.kind == RequestResult::Kind::kCompleted;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Requests sent one after the other to one server through its pipes, as the
// session sends them; the prompt ends each.
bool Serve(CServerProcess* server, const std::wstring& path) {
    std::string answer;
    return server->Write(WideToUtf8(path) + "\n") &&
           server->ReadUntil(wire::kPrompt, kRequestLimitMs, &answer) ==
               CServerProcess::Read::kOk &&
           answer.find("\"error\":") != std::string::npos &&
           answer.find("error:") == std::string::npos;
}

// A server driven through its pipes alone, without the session's
// bookkeeping (crash and dump checks, progress, report parsing).
bool StartBare(CServerProcess* server, const std::wstring& program, const std::wstring& dumps) {
    ServerLaunch launch;
    launch.program = program;
    launch.dumpFolder = dumps;
    std::string error, greeting;
    if (!server->Start(launch, &error) ||
        server->ReadUntil(wire::kPrompt, kRequestLimitMs, &greeting) != CServerProcess::Read::kOk) {
        std::printf("the server did not start: %s\n", error.c_str());
        return false;
    }
    return true;
}

int Requests(const std::wstring& server, const std::wstring& given, int count, int perProcess) {
    std::vector<std::wstring> plugins = Plugins(given);
    std::wstring dumps = NewTempFolder(L"scan-bench-dumps");
    PrepareInProcess(dumps);
    SessionSettings settings;
    settings.program = server;
    settings.dumpFolder = dumps;
    settings.silenceMs = kRequestLimitMs;
    CScanSession persistent(settings);
    CServerProcess bare;
    if (!StartBare(&bare, server, NewTempFolder(L"scan-bench-bare-dumps"))) {
        return 1;
    }

    size_t next = 0;
    auto nextPlugin = [&] { return plugins[next++ % plugins.size()]; };
    // Warm-up: the file cache, the server started, the loader's first time.
    for (int i = 0; i < 10; ++i) {
        ProbeInProcess(nextPlugin());
        if (!Completed(persistent.Scan(WideToUtf8(nextPlugin())))) {
            std::printf("the server did not complete a request\n");
            return 1;
        }
        Serve(&bare, nextPlugin());
    }
    // One of each in turn, so a burst of load from elsewhere lands on both
    // alike; the medians leave out what a burst did to single requests.
    std::vector<double> inProcess, served, bared, started;
    const int startEvery = std::max(1, count / perProcess);
    for (int i = 0; i < count; ++i) {
        double t0 = Seconds();
        ProbeInProcess(nextPlugin());
        double t1 = Seconds();
        if (!Completed(persistent.Scan(WideToUtf8(nextPlugin())))) {
            std::printf("the server did not complete a request\n");
            return 1;
        }
        double t2 = Seconds();
        if (!Serve(&bare, nextPlugin())) {
            std::printf("the bare server did not complete a request\n");
            return 1;
        }
        inProcess.push_back(t1 - t0);
        served.push_back(t2 - t1);
        bared.push_back(Seconds() - t2);
        t2 = Seconds();
        if (i % startEvery == 0) {
            CScanSession once(settings);
            ServerCrash crash;
            if (!Completed(once.Scan(WideToUtf8(nextPlugin()))) || once.Finish(&crash)) {
                std::printf("a server started for one request failed\n");
                return 1;
            }
            started.push_back(Seconds() - t2);
        }
    }
    ServerCrash crash;
    persistent.Finish(&crash);
    bare.CloseInput();
    auto sum = [](const std::vector<double>& v) {
        double total = 0;
        for (double x : v) {
            total += x;
        }
        return total;
    };
    double meanIn = sum(inProcess) / inProcess.size() * 1000;
    double meanServed = sum(served) / served.size() * 1000;
    double meanStarted = sum(started) / started.size() * 1000;
    double medianIn = Median(inProcess) * 1000;
    double medianServed = Median(served) * 1000;
    double medianStarted = Median(started) * 1000;
    std::printf("requests.inProcessMs median %.2f mean %.2f (%zu)\n", medianIn, meanIn,
                inProcess.size());
    std::printf("requests.serverMs median %.2f mean %.2f (%zu)\n", medianServed, meanServed,
                served.size());
    std::printf("requests.bareServerMs median %.2f mean %.2f (pipes only, no session)\n",
                Median(bared) * 1000, sum(bared) / bared.size() * 1000);
    std::printf("requests.processPerPluginMs median %.1f mean %.1f (%zu)\n", medianStarted,
                meanStarted, started.size());
    std::printf("requests.serverOverInProcess median %.2f mean %.2f\n", medianServed / medianIn,
                meanServed / meanIn);
    std::printf("requests.processPerPluginOverServer median %.1f mean %.1f\n",
                medianStarted / medianServed, meanStarted / meanServed);
    return 0;
}

// A module's list of classes and then all its classes, as the scanner asks
// for them and the server's request loop would serve them, in this process.
bool ModuleInProcess(const std::wstring& path) {
    bool scanned = true;
    for (const std::wstring& request : {path, path + L">" + wire::kAllMembersW}) {
        ModuleResult result;
        scanned = scanned && ScanModule(request.c_str(), result);
        HoldLinesUntilPrompt();
        WriteModuleReport(result);
        WritePrompt();
    }
    FreeCachedLibrary();
    return scanned;
}

// The same through a server: the list, then a request for all its classes.
bool ModuleThroughServer(CScanSession* server, const std::wstring& path) {
    RequestResult listing = server->Scan(WideToUtf8(path));
    ServerReport report;
    std::string error;
    if (!Completed(listing) || !listing.output.errors.empty() ||
        !ParseServerReport(listing.output.report, &report, &error) || report.shells.empty()) {
        return false;
    }
    RequestResult all = server->Scan(WideToUtf8(path) + ">" + wire::kAllMembers);
    return Completed(all) && all.output.errors.empty();
}

int Modules(const std::wstring& server, const std::wstring& folder, int count) {
    std::vector<std::wstring> modules = Plugins(folder, L"\\*.vst3");
    PrepareInProcess(NewTempFolder(L"scan-bench-module-dumps"));
    SessionSettings settings;
    settings.program = server;
    settings.dumpFolder = NewTempFolder(L"scan-bench-module-server-dumps");
    settings.silenceMs = kRequestLimitMs;
    CScanSession persistent(settings);
    size_t next = 0;
    auto nextModule = [&] { return modules[next++ % modules.size()]; };
    std::vector<double> inProcess, served;
    for (int i = -5; i < count; ++i) {  // five to warm up
        double t0 = Seconds();
        bool inOk = ModuleInProcess(nextModule());
        double t1 = Seconds();
        bool serverOk = ModuleThroughServer(&persistent, nextModule());
        double t2 = Seconds();
        if (!inOk || !serverOk) {
            std::printf("a module was not scanned whole (in-process %d, server %d)\n", inOk,
                        serverOk);
            return 1;
        }
        if (i >= 0) {
            inProcess.push_back(t1 - t0);
            served.push_back(t2 - t1);
        }
    }
    ServerCrash crash;
    persistent.Finish(&crash);
    double meanIn = 0, meanServed = 0;
    for (size_t i = 0; i < inProcess.size(); ++i) {
        meanIn += inProcess[i] * 1000 / inProcess.size();
        meanServed += served[i] * 1000 / served.size();
    }
    std::printf("modules.inProcessMs median %.2f mean %.2f (%zu)\n", Median(inProcess) * 1000,
                meanIn, inProcess.size());
    std::printf("modules.serverMs median %.2f mean %.2f (%zu)\n", Median(served) * 1000, meanServed,
                served.size());
    std::printf("modules.serverOverInProcess median %.2f mean %.2f\n",
                Median(served) / Median(inProcess), meanServed / meanIn);
    return 0;
}

int ModuleAlone(const std::wstring& module) {
    PrepareInProcess(NewTempFolder(L"scan-bench-module-alone-dumps"));
    return ModuleInProcess(module) ? 0 : 1;
}

void PrintMemory(const char* what, int requests, const ProcessMemory& memory) {
    std::printf("%s.after%d workingSetMb %.2f privateMb %.2f\n", what, requests,
                memory.workingSetMb, memory.privateMb);
}

int ServerMemory(const std::wstring& program, const std::wstring& given, int warmup, int total) {
    std::vector<std::wstring> plugins = Plugins(given);
    CServerProcess server;
    if (!StartBare(&server, program, NewTempFolder(L"scan-bench-memory-dumps"))) {
        return 1;
    }
    ProcessMemory warm;
    for (int i = 1; i <= total; ++i) {
        if (!Serve(&server, plugins[size_t(i) % plugins.size()])) {
            std::printf("request %d failed\n", i);
            return 1;
        }
        if (i == warmup) {
            warm = MemoryOf(server.ProcessHandle());
            PrintMemory("server", i, warm);
        } else if (i % (total / 10) == 0 || i == total) {
            PrintMemory("server", i, MemoryOf(server.ProcessHandle()));
        }
    }
    ProcessMemory last = MemoryOf(server.ProcessHandle());
    std::printf("server.growth workingSetMb %.2f privateMb %.2f per1000 privateKb %.1f\n",
                last.workingSetMb - warm.workingSetMb, last.privateMb - warm.privateMb,
                (last.privateMb - warm.privateMb) * 1024 * 1000 / (total - warmup));
    server.CloseInput();
    DWORD code = 0;
    server.WaitForExit(10000, &code);
    return 0;
}

int InProcessMemory(const std::wstring& given, int warmup, int total) {
    std::vector<std::wstring> plugins = Plugins(given);
    PrepareInProcess(NewTempFolder(L"scan-bench-inproc-dumps"));
    ProcessMemory warm;
    for (int i = 1; i <= total; ++i) {
        ProbeInProcess(plugins[size_t(i) % plugins.size()]);
        if (i == warmup) {
            warm = MemoryOf(GetCurrentProcess());
            PrintMemory("inProcess", i, warm);
        } else if (i % (total / 10) == 0 || i == total) {
            PrintMemory("inProcess", i, MemoryOf(GetCurrentProcess()));
        }
    }
    ProcessMemory last = MemoryOf(GetCurrentProcess());
    std::printf("inProcess.growth workingSetMb %.2f privateMb %.2f per1000 privateKb %.1f\n",
                last.workingSetMb - warm.workingSetMb, last.privateMb - warm.privateMb,
                (last.privateMb - warm.privateMb) * 1024 * 1000 / (total - warmup));
    return 0;
}

int Probes(const std::wstring& given, int first, int count) {
    std::vector<std::wstring> plugins = Plugins(given);
    PrepareInProcess(NewTempFolder(L"scan-bench-probes-dumps"));
    double start = Seconds();
    for (int i = first; i < first + count; ++i) {
        ProbeInProcess(plugins[size_t(i) % plugins.size()]);
    }
    std::printf("probes.seconds %.3f (%d)\n", Seconds() - start, count);
    return 0;
}

// The loader alone: each DLL loaded and freed, nothing called in it.
int LoadMemory(const std::wstring& given, int warmup, int total) {
    std::vector<std::wstring> plugins = Plugins(given);
    ProcessMemory warm;
    for (int i = 1; i <= total; ++i) {
        CUniqueModule module(LoadLibraryExW(plugins[size_t(i) % plugins.size()].c_str(), nullptr,
                                            LOAD_WITH_ALTERED_SEARCH_PATH));
        if (!module) {
            std::printf("cannot load the DLL, err=%lu\n", GetLastError());
            return 1;
        }
        module.Reset();
        if (i == warmup) {
            warm = MemoryOf(GetCurrentProcess());
        }
    }
    ProcessMemory last = MemoryOf(GetCurrentProcess());
    std::printf("loadOnly.growth workingSetMb %.2f privateMb %.2f per1000 privateKb %.1f\n",
                last.workingSetMb - warm.workingSetMb, last.privateMb - warm.privateMb,
                (last.privateMb - warm.privateMb) * 1024 * 1000 / (total - warmup));
    return 0;
}

int Usage() {
    std::printf(
        "scan_bench requests SERVER DLL|FOLDER COUNT STARTS\n"
        "scan_bench memory SERVER DLL|FOLDER WARMUP TOTAL\n"
        "scan_bench modules SERVER FOLDER COUNT\n"
        "scan_bench module-alone MODULE\n"
        "scan_bench probes DLL|FOLDER FIRST COUNT\n"
        "scan_bench inproc-memory DLL|FOLDER WARMUP TOTAL\n"
        "scan_bench load-memory DLL|FOLDER WARMUP TOTAL\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::vector<std::wstring> args(argv + 1, argv + argc);
    auto number = [&](size_t i) { return i < args.size() ? _wtoi(args[i].c_str()) : 0; };
    if (args.size() == 5 && args[0] == L"requests" && number(3) > 0 && number(4) > 0) {
        return Requests(args[1], args[2], number(3), number(4));
    }
    if (args.size() == 5 && args[0] == L"memory" && number(3) > 0 && number(4) > number(3) * 2) {
        return ServerMemory(args[1], args[2], number(3), number(4));
    }
    if (args.size() == 4 && args[0] == L"modules" && number(3) > 0) {
        return Modules(args[1], args[2], number(3));
    }
    if (args.size() == 2 && args[0] == L"module-alone") {
        return ModuleAlone(args[1]);
    }
    if (args.size() == 4 && args[0] == L"probes" && number(2) >= 0 && number(3) > 0) {
        return Probes(args[1], number(2), number(3));
    }
    if (args.size() == 4 && args[0] == L"inproc-memory" && number(2) > 0 &&
        number(3) > number(2) * 2) {
        return InProcessMemory(args[1], number(2), number(3));
    }
    if (args.size() == 4 && args[0] == L"load-memory" && number(2) > 0 &&
        number(3) > number(2) * 2) {
        return LoadMemory(args[1], number(2), number(3));
    }
    return Usage();
}
