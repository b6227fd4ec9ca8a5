// vessimar-scan: scans VST 2 DLLs, VST 3 modules and CLAP files with the
// scan servers, surviving their crashes and hangs, and reports the results.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "foundation/timeline.h"
#include "scanner/console_output.h"
#include "scanner/discovery.h"
#include "scanner/dump_folder.h"
#include "scanner/file_io.h"
#include "scanner/html_file.h"
#include "scanner/json_file.h"
#include "scanner/junit_file.h"
#include "scanner/locations.h"
#include "scanner/options.h"
#include "scanner/program_version.h"
#include "scanner/scan_plan.h"
#include "foundation/path_text.h"

namespace {

constexpr int kExitAllGood = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

std::wstring ProgramFolder() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

int UsageError(const std::string& message) {
    WriteErr("vessimar-scan: " + message + "\nTry 'vessimar-scan --help'.\n");
    return kExitUsage;
}

// The standard locations, looked at, and as lines to show: a registry value
// or a variable may hold any text, and each line stays one line.
std::vector<PluginLocation> StandardLocations() {
    std::vector<PluginLocation> locations = ListLocations(SystemLocationSources());
    CheckLocations(&locations);
    return locations;
}

std::string ShownLocations(const std::vector<PluginLocation>& locations) {
    std::string shown;
    for (size_t i = 0; i < locations.size(); ++i) {
        shown += OneLine(LocationLine(locations, i)) + "\n";
    }
    return shown;
}

// The folders and files to scan: those given, the bundled examples, or the
// standard locations, said first.
bool PathsToScan(const ScannerOptions& options, const std::wstring& folder,
                 std::vector<std::wstring>* paths) {
    *paths = options.paths;
    if (!paths->empty()) {
        return true;
    }
    if (options.examples) {
        std::wstring examples = folder + L"\\examples";
        if (GetFileAttributesW(examples.c_str()) == INVALID_FILE_ATTRIBUTES) {
            UsageError("no bundled examples at " + WideToUtf8(examples));
            return false;
        }
        WriteErr("Scanning the bundled example plug-ins in " + WideToUtf8(examples) + "\n");
        paths->push_back(examples);
        return true;
    }
    std::vector<PluginLocation> locations = StandardLocations();
    *paths = FoldersToSearch(locations);
    WriteErr(
        "No PATH given: searching the standard plug-in folders (--examples scans the "
        "bundled examples):\n" +
        ShownLocations(locations));
    if (paths->empty()) {
        WriteErr("None of them is there: give the folders of your plug-ins as PATH.\n");
    }
    return true;
}

// The seed of the deeper tests' random choices: the one given, or a new one.
// Printed either way, so a run is replayed exactly with --seed and --only.
uint32_t DeeperCheckSeed(const ScannerOptions& options) {
    if (!options.checkFull) {
        return 0;
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const uint32_t seed = options.seed >= 0 ? static_cast<uint32_t>(options.seed)
                                            : static_cast<uint32_t>(now.QuadPart % 1000000);
    printf("Deeper check with seed %u (--seed %u replays it)\n", seed, seed);
    fflush(stdout);
    return seed;
}

SchedulerSettings SettingsFor(const ScannerOptions& options, const std::wstring& folder) {
    SchedulerSettings settings;
    settings.serverX64 =
        options.serverX64.empty() ? folder + L"\\VessimarScanServer.x64.exe" : options.serverX64;
    settings.serverX86 =
        options.serverX86.empty() ? folder + L"\\VessimarScanServer.x86.exe" : options.serverX86;
    settings.dumpFolder = options.dumpFolder.empty() ? NewDumpFolder() : options.dumpFolder;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // One server per core at once; up to twice as many while cores stand
    // idle, as they do when servers wait (on a hang, a dialog, Wine's server,
    // the disk): scripts/bench.sh measures both with lean and real-sized
    // plug-ins.
    settings.jobs = options.jobs > 0 ? options.jobs : 2 * int(system.dwNumberOfProcessors);
    settings.eagerServers = int(system.dwNumberOfProcessors);
    settings.limits.silenceSeconds = options.timeoutSeconds;
    settings.limits.maxTimeSeconds = options.maxTimeSeconds;
    settings.limits.dialogWaitSeconds = options.dialogWaitSeconds;
    MEMORYSTATUSEX machine = {};
    machine.dwLength = sizeof(machine);
    GlobalMemoryStatusEx(&machine);
    settings.limits.maxMemoryMb =
        ServerMemoryLimitMb(options.maxMemoryMb, double(machine.ullTotalPhys) / (1 << 20), false);
    settings.limits.noPrograms = options.noPrograms;
    settings.scanMembers = options.scanMembers;
    settings.check = options.check;
    settings.checkSuffix = CheckRequestSuffix(options, DeeperCheckSeed(options));
    return settings;
}

void RunPlan(const ScannerOptions& options, const SchedulerSettings& settings, double started,
             CResultCache* cache, ScanPlan* plan) {
    const bool terminal = ErrorIsTerminal();
    // Workers call these at the same time: the cache and the terminal each
    // take one at a time.
    std::mutex cacheLock;
    std::mutex terminalLock;
    SchedulerCallbacks callbacks;
    callbacks.recordDone = [&](size_t index, const PluginRecord& record) {
        if (options.cachePath.empty()) {
            return;
        }
        std::lock_guard<std::mutex> lock(cacheLock);
        cache->Store(plan->found[index].binary, plan->stamps[index], record);
    };
    callbacks.progress = [&](int done, int total, const std::string& current) {
        if (options.quiet || (!terminal && current.empty())) {
            return;
        }
        std::string line = FormatProgress(done, total, Now() - started, current);
        std::lock_guard<std::mutex> lock(terminalLock);
        WriteErr(terminal ? "\r\x1b[K" + line : line + "\n");
    };
    RunScans(settings, plan->items, &plan->records, callbacks);
    if (terminal && !options.quiet && !plan->items.empty()) {
        WriteErr("\r\x1b[K");
    }
}

void PrintResults(const ScannerOptions& options, const std::vector<PluginRecord>& records,
                  const Summary& summary, const std::wstring& dumpFolder, double seconds) {
    if (!options.quiet) {
        WriteOut(FormatTable(records, options.all));
        WriteOut(options.all ? std::string() : FormatSetAside(summary));
    }
    WriteOut(FormatSummary(summary, seconds));
    WriteOut(FormatCheckSummary(summary));
    if (summary.AnyCrashed() && !dumpFolder.empty()) {
        WriteOut("Crash dumps: " + OneLine(WideToUtf8(dumpFolder)) + "\n");
    }
}

bool WriteHtml(const ScannerOptions& options, const std::vector<PluginRecord>& records,
               const std::wstring& dumpFolder, double seconds) {
    std::string error;
    if (!WriteHtmlReport(options.htmlPath, records, {seconds, dumpFolder, options.skipX86},
                         &error)) {
        WriteErr("vessimar-scan: the web page was not written to " + WideToUtf8(options.htmlPath) +
                 ": " + error + "\n");
        return false;
    }
    return true;
}

// --json, --html and --cache must be writable where they are asked for: found out
// after the scan, the run's results or its cache would be lost.
bool CheckOutputs(const ScannerOptions& options) {
    const struct {
        const char* option;
        const std::wstring& path;
    } outputs[] = {{"--json", options.jsonPath},
                   {"--html", options.htmlPath},
                   {"--junit", options.junitPath},
                   {"--cache", options.cachePath}};
    for (const auto& output : outputs) {
        std::string error;
        if (!output.path.empty() && !CheckWritable(output.path, &error)) {
            WriteErr("vessimar-scan: " + std::string(output.option) + " " +
                     WideToUtf8(output.path) + " cannot be written (" + error +
                     "); nothing was scanned\n");
            return false;
        }
    }
    return true;
}

// Writes the JSON file and the web page, and reports a cache that could not
// be saved; false when any failed. The table is out by now, so the results
// are not lost; with --quiet it comes out here when a file could not take them.
bool FinishOutputs(const ScannerOptions& options, const std::vector<PluginRecord>& records,
                   const Summary& summary, const std::wstring& dumpFolder, double seconds,
                   const CResultCache& cache, const std::vector<ProtectionOutcome>* protections) {
    bool written = true;
    if (!options.cachePath.empty() && !cache.SaveError().empty()) {
        WriteErr("vessimar-scan: the cache was not saved: " + cache.SaveError() + "\n");
        written = false;
    }
    bool tableShown = !options.quiet;
    auto lost = [&]() {
        if (!tableShown) {
            WriteOut(FormatTable(records, options.all));
            tableShown = true;
        }
        written = false;
    };
    if (!options.jsonPath.empty() &&
        !WriteJson(options.jsonPath, records, summary, dumpFolder, protections)) {
        lost();
    }
    if (!options.htmlPath.empty() && !WriteHtml(options, records, dumpFolder, seconds)) {
        lost();
    }
    if (!options.junitPath.empty() && !WriteJunit(options.junitPath, records)) {
        lost();
    }
    return written;
}

int Run(const ScannerOptions& options) {
    const double started = Now();
    MarkTimeline("scanner start");
    const std::wstring folder = ProgramFolder();
    std::vector<std::wstring> paths;
    if (!PathsToScan(options, folder, &paths) || !CheckOutputs(options)) {
        return kExitUsage;
    }
    SchedulerSettings settings = SettingsFor(options, folder);
    // The servers keep the folder they are given, dumps or not; only the
    // outputs say where the dumps are, so a folder never made is named nowhere.
    const std::wstring dumpFolder =
        MakeDumpFolder(settings.dumpFolder) ? settings.dumpFolder : std::wstring();
    std::unique_ptr<CServerProtections> protections;
    if (options.untrusted) {
        protections = std::make_unique<CServerProtections>();
        settings.protections = protections.get();
    }

    CResultCache cache;
    std::string warning;
    if (!options.cachePath.empty() && !cache.Load(options.cachePath, &warning)) {
        WriteErr("vessimar-scan: " + warning + "\n");
    }
    ScanPlan plan = PlanScans(FindPlugins(paths), options, &cache);
    MarkTimeline("planned", static_cast<unsigned long>(plan.items.size()));
    RunPlan(options, settings, started, &cache, &plan);
    MarkTimeline("scans done");
    std::vector<ProtectionOutcome> outcomes;
    if (protections) {
        outcomes = protections->Outcomes();
        WriteErr(FormatProtections(outcomes));
    }

    if (!options.cachePath.empty()) {
        cache.Save();  // once, at the end: a failure is reported by FinishOutputs
    }
    Summary summary = Summarize(plan.records);
    const double seconds = Now() - started;
    PrintResults(options, plan.records, summary, dumpFolder, seconds);
    bool finished = FinishOutputs(options, plan.records, summary, dumpFolder, seconds, cache,
                                  protections ? &outcomes : nullptr);
    MarkTimeline("outputs written");
    if (!finished) {
        return kExitUsage;
    }
    return summary.AllGood() ? kExitAllGood : kExitSomeFailed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    ScannerOptions options;
    std::wstring error;
    if (!ParseScannerOptions(args, &options, &error)) {
        return UsageError(WideToUtf8(error));
    }
    if (options.help) {
        WriteOut(kScannerUsage);
        return kExitAllGood;
    }
    if (options.version) {
        WriteOut(ScannerTitle() + "\n");
        return kExitAllGood;
    }
    if (options.listLocations) {
        WriteOut(ShownLocations(StandardLocations()));
        return kExitAllGood;
    }
    return Run(options);
}
