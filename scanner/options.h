// The scanner's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScannerOptions {
    std::vector<std::wstring> paths;  // DLLs, modules or folders; none: the standard locations
    bool examples = false;            // the bundled examples instead
    bool listLocations = false;       // print the standard locations and exit
    int jobs = 0;                     // servers per architecture; 0: twice the cores
    int timeoutSeconds = 30;          // no progress for this long: hung
    int maxTimeSeconds = 300;         // a whole request's limit; 0: none
    int dialogWaitSeconds = 3;        // a dialog up this long in silence: blocked; 0: off
    int maxMemoryMb = 0;              // a server's commit while scanning one; 0: half the machine's
    bool noPrograms = false;          // a plug-in that starts a program is stopped
    bool untrusted = false;           // servers start with fewer rights
    std::wstring jsonPath;
    std::wstring htmlPath;
    std::wstring junitPath;  // the checks as a JUnit XML report
    std::wstring cachePath;
    std::wstring dumpFolder;  // empty: a new folder under the temporary folder
    std::wstring serverX64;   // empty: beside the scanner
    std::wstring serverX86;
    bool retryFailed = false;
    bool skipX86 = false;  // list 32-bit DLLs without starting a 32-bit server
    bool scanMembers = true;
    bool check = false;                  // the first-use check after each description
    bool checkFull = false;              // and the deeper tests after it (--check full)
    long long seed = -1;                 // every random choice of the deeper tests; -1: a new one
    std::vector<std::string> onlyTests;  // the deeper tests to run; empty: all
    std::vector<std::string> skipTests;
    bool quiet = false;
    bool all = false;  // list DLLs set aside (not plug-ins, skipped) in the table too
    bool help = false;
    bool version = false;
};

// False with a message for the user in *error.
bool ParseScannerOptions(const std::vector<std::wstring>& args, ScannerOptions* options,
                         std::wstring* error);

extern const char kScannerUsage[];

// What a check request ends in: the first use's suffix, and for the deeper
// check its seed and the tests asked for.
std::string CheckRequestSuffix(const ScannerOptions& options, uint32_t seed);
