/*
 * Parses the scanner's wide-string command line into a ScannerOptions, and later turns its check
 * options into the text a check request ends with. ParseScannerOptions resets the options and
 * walks the arguments once. It looks each option up in the kOptions table, reads its value by kind
 * (ParseCount for numbers, TestNames for test lists) and lets the entry's setter store it. Only
 * after every argument is read does it reject combinations that need --check or --check full, and
 * test names missing from wire::kDeepTests. CheckRequestSuffix reads only options that
 * ParseScannerOptions accepted, and kScannerUsage describes the same options for the user.
 */
#include "scanner/options.h"

#include <cstring>
#include <cwchar>

#include "protocol/wire.h"

// The defaults it states for --timeout (30), --max-time (300) and --dialog-wait (3) are
// ScannerOptions' initialisers, and its ranges are the low and high of kOptions, so a change to
// one belongs in the other too.
const char kScannerUsage[] =
    "Usage: vessimar-scan [options] [PATH...]\n"
    "\n"
    "Scans VST 2 plug-in DLLs, VST 3 modules and CLAP files out of process with\n"
    "the Vessimar scan servers and reports what each one is. PATH is a DLL, a\n"
    ".vst3 file or bundle, a .clap file, or a folder, searched recursively for\n"
    "them (a bundle is one plug-in, scanned for each architecture it holds).\n"
    "Without PATH the folders where hosts look for plug-ins are searched: the\n"
    "VSTPluginsPath registry values, the VSTPlugins, VST2, VST3 and CLAP folders\n"
    "under Program Files, Common Files and Local AppData (and their (x86) twins),\n"
    "and the folders in VST_PATH, VST3_PATH and CLAP_PATH.\n"
    "\n"
    "Options:\n"
    "      --examples        scan the bundled example plug-ins\n"
    "      --list-locations  print the folders searched without PATH, and exit\n"
    "  -j, --jobs N          servers per architecture (default: twice the cores)\n"
    "  -t, --timeout SEC     seconds without progress before a scan counts as hung\n"
    "                        (default 30); a line the scan repeats is no progress\n"
    "      --max-time SEC    seconds a whole scan may take (default 300, 0: no limit)\n"
    "      --dialog-wait SEC seconds a dialog may stand while the scan is silent before\n"
    "                        the scan ends as blocked, with the dialog's text and a\n"
    "                        picture of it (default 3, 0: left to --timeout)\n"
    "      --max-memory MB   memory a server may commit while it scans one plug-in;\n"
    "                        a plug-in that takes more is stopped (default: half the\n"
    "                        machine's memory, at most 4096 for 32-bit plug-ins)\n"
    "      --no-programs     a plug-in that starts a program is stopped and fails\n"
    "                        (without it, the programs are listed and ended with\n"
    "                        their server)\n"
    "      --untrusted       start every server with fewer rights: a restricted token\n"
    "                        (no administrator rights, no privileges) at low\n"
    "                        integrity, allowed no child processes and no extension\n"
    "                        points; each is reported as applied or not available\n"
    "                        (standard error and the JSON file), and one the system\n"
    "                        refuses is left out; a plug-in refused a write of its\n"
    "                        settings has the write named in its error\n"
    "      --json FILE       write the results as JSON to FILE\n"
    "      --html FILE       write the results as a web page to FILE, to open in a\n"
    "                        browser (one file, nothing loaded from elsewhere)\n"
    "      --junit FILE      with --check, write each plug-in's check to FILE as a\n"
    "                        JUnit XML report for CI (a suite a plug-in, a case a step)\n"
    "      --cache FILE      keep results in FILE; unchanged DLLs are not scanned again\n"
    "      --retry-failed    scan DLLs again that crashed or hung in a cached run\n"
    "      --check           after each plug-in is described, take it through its first\n"
    "                        use in a host: open, process audio, save and restore its\n"
    "                        state, open its editor (pictured); a crash, hang or dialog\n"
    "                        in a step is charged to that step\n"
    "      --check full      and then the deeper tests, each a step of its own:\n"
    "                        setups (sample rates, block sizes, in place), buffers\n"
    "                        (unwritten outputs, writes past a block, inputs changed),\n"
    "                        state-load (its own state, an empty one, random bytes),\n"
    "                        programs (each switched to while it processes),\n"
    "                        parameters (facts, defaults, texts, sweeps and\n"
    "                        sample-accurate changes), parameter-thread (edits from\n"
    "                        another thread while it processes), realtime (calls an\n"
    "                        audio thread must not make: allocation, locks, files,\n"
    "                        the registry, window messages), editor-use (opened\n"
    "                        twice, resized, opened while audio runs and once\n"
    "                        switched off), host-contract (its calls back to the\n"
    "                        host on a thread or in a state its format forbids)\n"
    "      --seed N          the seed of the deeper tests' random choices (default: a\n"
    "                        new one, printed), to replay a run exactly\n"
    "      --only TESTS      run only these deeper tests (comma-separated)\n"
    "      --skip TESTS      leave these deeper tests out\n"
    "      --no-members      list shell members, VST 3 classes and CLAP plug-ins\n"
    "                        without scanning each one\n"
    "      --skip-x86        set 32-bit DLLs aside without scanning them (where\n"
    "                        32-bit programs cannot run)\n"
    "      --dumps DIR       folder for crash dumps (default: a new temporary folder)\n"
    "      --server-x64 EXE  the 64-bit server (default: beside this program)\n"
    "      --server-x86 EXE  the 32-bit server (default: beside this program)\n"
    "      --all             list the DLLs set aside (not plug-ins, skipped) in the\n"
    "                        table too; the JSON file always holds them\n"
    "  -q, --quiet           no table and no progress, only the summary\n"
    "  -h, --help            show this help\n"
    "      --version         show the version\n"
    "\n"
    "Files that export no entry point of their format (VSTPluginMain or main,\n"
    "GetPluginFactory, clap_entry: not plug-ins) and 32-bit ones skipped are set\n"
    "aside: counted, but no failure.\n"
    "\n"
    "Exit status: 0 when every DLL not set aside was scanned successfully (and with\n"
    "--check, every plug-in passed its check), 1 when some could not be (error, crash,\n"
    "time-out, blocked, unsupported file; a check that crashed, hung, stood at a\n"
    "dialog or failed), 2 for a bad\n"
    "command line or an output file that cannot be written.\n";

namespace {

// Splits a comma-separated list into names, narrowing each character above 0x7F to '?' rather than
// converting it; for example L"setups,,realtime," gives {"setups", "realtime"}, and an empty list
// gives no names.
std::vector<std::string> TestNames(const std::wstring& list) {
    std::vector<std::string> names;
    std::string name;
    // The appended comma flushes the last name, so the loop needs no separate step after it.
    for (wchar_t c : list + L",") {
        if (c == L',') {
            // Skips empty pieces from doubled, leading or trailing commas.
            if (!name.empty()) {
                names.push_back(name);
            }
            name.clear();
        } else {
            name += c < 0x80 ? static_cast<char>(c) : '?';
        }
    }
    return names;
}

// The deeper tests' names the command line gave, each one we know.
bool KnownTests(const std::vector<std::string>& names, const wchar_t* option, std::wstring* error) {
    // Stops at the first unknown name; an empty list passes.
    for (const std::string& name : names) {
        bool known = false;
        // Once a name matches, known stays true for the rest of the loop.
        for (const char* test : wire::kDeepTests) {
            known = known || name == test;
        }
        if (!known) {
            std::wstring all;
            // Lists every known test, joined with ", " and widened char by char, so the error
            // shows the user the choices.
            for (const char* test : wire::kDeepTests) {
                all += (all.empty() ? L"" : L", ") + std::wstring(test, test + strlen(test));
            }
            *error = std::wstring(option) + L": no test is called '" +
                     std::wstring(name.begin(), name.end()) + L"' (the tests: " + all + L")";
            return false;
        }
    }
    return true;
}

// kFlag takes no value, kText takes a non-empty string, and kCount takes a decimal whole number
// within [low, high].
enum class Kind { kFlag, kText, kCount };

struct OptionSpec {
    const wchar_t* shortName;  // may be null
    const wchar_t* longName;
    Kind kind;
    // Inclusive bounds, as ParseCount checks them; flags and text options leave them 0.
    int low, high;  // kCount only
    // Receives the value text for kText and the parsed number for kCount; flags ignore both, and
    // captureless lambdas convert to this pointer.
    void (*set)(ScannerOptions*, const std::wstring& text, int count);
};

// Each setter overwrites, so a repeated option keeps its last value, and a repeated --only or
// --skip replaces the earlier list rather than adding to it.
const OptionSpec kOptions[] = {
    {L"-h", L"--help", Kind::kFlag, 0, 0,
     [](ScannerOptions* o, const std::wstring&, int) { o->help = true; }},
    {nullptr, L"--version", Kind::kFlag, 0, 0,
     [](ScannerOptions* o, const std::wstring&, int) { o->version = true; }},
    {L"-j", L"--jobs", Kind::kCount, 1, 64,
     [](ScannerOptions* o, const std::wstring&, int n) { o->jobs = n; }},
    {L"-t", L"--timeout", Kind::kCount, 1, 86400,
     [](ScannerOptions* o, const std::wstring&, int n) { o->timeoutSeconds = n; }},
    {nullptr, L"--max-time", Kind::kCount, 0, 86400,
     [](ScannerOptions* o, const std::wstring&, int n) { o->maxTimeSeconds = n; }},
    {nullptr, L"--max-memory", Kind::kCount, 16, 1 << 30,
     [](ScannerOptions* o, const std::wstring&, int n) { o->maxMemoryMb = n; }},
    {nullptr, L"--no-programs", Kind::kFlag, 0, 0,
     [](ScannerOptions* o, const std::wstring&, int) { o->noPrograms = true; }},
    {nullptr, L"--untrusted", Kind::kFlag, 0, 0,
     [](ScannerOptions* o, const std::wstring&, int) { o->untrusted = true; }},
    {nullptr, L"--dialog-wait", Kind::kCount, 0, 86400,
     [](ScannerOptions* o, const std::wstring&, int n) { o->dialogWaitSeconds = n; }},
    {nullptr, L"--json", Kind::kText, 0, 0,
     [](ScannerOptions* o, const std::wstring& t, int) { o->jsonPath = t; }},
    {nullptr, L"--html", Kind::kText, 0, 0,
     [](ScannerOptions* o, const std::wstring& t, int) { o->htmlPath = t; }},
    {nullptr, L"--junit", Kind::kText, 0, 0,
     [](ScannerOptions* o, const std::wstring& t, int) { o->junitPath = t; }},
    {nullptr, L"--cache", Kind::kText, 0, 0,
     [](ScannerOptions* o, const std::wstring& t, int) { o->cachePath = t; }},
    {nullptr, L"--dumps", Kind::kText, 0, 0,
     [](ScannerOptions* o, const std::wstring& t, int) { o->dumpFolder = t; }},
    {nullptr, L"--server-x64", Kind::kText, 0, 0,
     [](ScannerOptions* o, const std::wstring& t, int) { o->serverX64 = t; }},
    {nullptr, L"--server-x86", Kind::kText, 0, 0,
     [](ScannerOptions* o, const std::wstring& t, int) { o->serverX86 = t; }},
    {nullptr, L"--retry-failed", Kind::kFlag, 0, 0,
     [](ScannerOptions* o, const std::wstring&, int) { o->retryFailed = true; }},
    {nullptr, L"--skip-x86", Kind::kFlag, 0, 0,
     [](ScannerOptions* o, const std::wstring&, int) { o->skipX86 = true; }},
    {nullptr, L"--check", Kind::kFlag, 0, 0,
     [](ScannerOptions* o, const std::wstring&, int) { o->check = true; }},
    {nullptr, L"--seed", Kind::kCount, 0, 999999,
     [](ScannerOptions* o, const std::wstring&, int n) { o->seed = n; }},
    {nullptr, L"--only", Kind::kText, 0, 0,
     [](ScannerOptions* o, const std::wstring& t, int) { o->onlyTests = TestNames(t); }},
    {nullptr, L"--skip", Kind::kText, 0, 0,
     [](ScannerOptions* o, const std::wstring& t, int) { o->skipTests = TestNames(t); }},
    {nullptr, L"--no-members", Kind::kFlag, 0, 0,
     [](ScannerOptions* o, const std::wstring&, int) { o->scanMembers = false; }},
    {nullptr, L"--all", Kind::kFlag, 0, 0,
     [](ScannerOptions* o, const std::wstring&, int) { o->all = true; }},
    {nullptr, L"--examples", Kind::kFlag, 0, 0,
     [](ScannerOptions* o, const std::wstring&, int) { o->examples = true; }},
    {nullptr, L"--list-locations", Kind::kFlag, 0, 0,
     [](ScannerOptions* o, const std::wstring&, int) { o->listLocations = true; }},
    {L"-q", L"--quiet", Kind::kFlag, 0, 0,
     [](ScannerOptions* o, const std::wstring&, int) { o->quiet = true; }},
};

// Linear, case-sensitive exact match on the long name or, where one exists, the short name; the
// pointer returned points into the static table and stays valid.
const OptionSpec* FindOption(const std::wstring& name) {
    for (const OptionSpec& option : kOptions) {
        if (name == option.longName || (option.shortName && name == option.shortName)) {
            return &option;
        }
    }
    return nullptr;
}

bool ParseCount(const std::wstring& text, int low, int high, int* value) {
    // At most six digits keeps n within 999999, so n * 10 cannot overflow an int.
    if (text.empty() || text.size() > 6) {
        return false;
    }
    int n = 0;
    for (wchar_t c : text) {
        // Signs, spaces and any other non-digit fail: "0300" gives 300, while "+5" and "-5" are
        // refused, and *value is left untouched on every failure.
        if (c < L'0' || c > L'9') {
            return false;
        }
        n = n * 10 + (c - L'0');
    }
    if (n < low || n > high) {
        return false;
    }
    *value = n;
    return true;
}

}  // namespace

// On false, *options holds whatever was set before the failure and *error holds the message; on
// true, every field not named on the command line has its initialiser's value.
bool ParseScannerOptions(const std::vector<std::wstring>& args, ScannerOptions* options,
                         std::wstring* error) {
    *options = ScannerOptions();
    bool onlyPaths = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        // A lone "-" and any text not starting with '-' are paths, and after "--" every argument
        // is.
        if (onlyPaths || arg.size() < 2 || arg[0] != L'-') {
            options->paths.push_back(arg);
            continue;
        }
        if (arg == L"--") {
            onlyPaths = true;
            continue;
        }
        // --check full: the deeper check (a folder called full is ./full).
        if (arg == L"--check" && i + 1 < args.size() && args[i + 1] == L"full") {
            options->check = options->checkFull = true;
            ++i;
            continue;
        }
        // --name=value is the same as --name value.
        size_t equals = arg.compare(0, 2, L"--") == 0 ? arg.find(L'=') : std::wstring::npos;
        std::wstring name = arg.substr(0, equals);
        const OptionSpec* option = FindOption(name);
        if (!option) {
            *error = L"unknown option " + name;
            return false;
        }
        std::wstring text;
        if (option->kind == Kind::kFlag) {
            // A flag given as "--quiet=1" is refused rather than having its value ignored.
            if (equals != std::wstring::npos) {
                *error = name + L" takes no value";
                return false;
            }
        } else if (equals != std::wstring::npos) {
            text = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is consumed whatever it starts with, so "-t -5" reaches ParseCount
            // with "-5" and is refused there.
            text = args[++i];
        } else {
            *error = name + L" needs a value";
            return false;
        }
        // Catches "--json=" and an empty next argument alike.
        if (option->kind == Kind::kText && text.empty()) {
            *error = name + L" needs a value";
            return false;
        }
        int count = 0;
        // For example "--jobs 99" fails with "--jobs takes a whole number from 1 to 64, not '99'".
        if (option->kind == Kind::kCount && !ParseCount(text, option->low, option->high, &count)) {
            *error = name + L" takes a whole number from " + std::to_wstring(option->low) +
                     L" to " + std::to_wstring(option->high) + L", not '" + text + L"'";
            return false;
        }
        option->set(options, text, count);
    }
    // Cross-option rules run after the loop, so the order of the options on the line does not
    // matter.
    if (!options->junitPath.empty() && !options->check) {
        *error = L"--junit writes the checks: add --check";
        return false;
    }
    // seed starts at -1 and ParseCount never yields a negative, so seed >= 0 means --seed was
    // given.
    if (!options->checkFull &&
        (options->seed >= 0 || !options->onlyTests.empty() || !options->skipTests.empty())) {
        *error = L"--seed, --only and --skip are for the deeper tests: add --check full";
        return false;
    }
    // --only is checked first, so when both lists hold an unknown name its error is the one
    // reported.
    return KnownTests(options->onlyTests, L"--only", error) &&
           KnownTests(options->skipTests, L"--skip", error);
}

// Builds the suffix piece by piece in a fixed order: nothing without --check, kCheckSuffix alone
// for the first-use check, and for --check full also kCheckFull, then kCheckSeed with the decimal
// seed, then kCheckOnly and kCheckSkip, each followed by its names joined by commas when that list
// is non-empty. The seed is the argument, not options.seed, so the caller chooses it.
std::string CheckRequestSuffix(const ScannerOptions& options, uint32_t seed) {
    if (!options.check) {
        return std::string();
    }
    std::string suffix = wire::kCheckSuffix;
    if (!options.checkFull) {
        return suffix;
    }
    suffix += std::string(wire::kCheckFull) + wire::kCheckSeed + std::to_string(seed);
    auto list = [](const std::vector<std::string>& names) {
        std::string joined;
        for (const std::string& name : names) {
            joined += (joined.empty() ? "" : ",") + name;
        }
        return joined;
    };
    if (!options.onlyTests.empty()) {
        suffix += wire::kCheckOnly + list(options.onlyTests);
    }
    if (!options.skipTests.empty()) {
        suffix += wire::kCheckSkip + list(options.skipTests);
    }
    return suffix;
}
