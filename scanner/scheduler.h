// Runs the scans: per architecture, a number of long-lived servers, each fed
// one request at a time from a shared queue; shell members are queued as
// their shell reports them. Records are filled in place, so the output order
// is the input order whatever the number of servers.
//
// Servers beyond the first eagerServers of an architecture start only while
// a quarter of the machine stands idle: a server that waits (on a hung
// plug-in, a dialog, Wine, the disk) leaves its core to another, while on
// busy cores each server more would only cost its start and its share.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/pe_machine.h"
#include "client/server_protections.h"
#include "scanner/plugin_record.h"

struct SchedulerSettings {
    std::wstring serverX64;
    std::wstring serverX86;
    std::wstring dumpFolder;
    int jobs = 1;          // the most servers per architecture
    int eagerServers = 1;  // of those, started at once (the cores)
    ScanLimits limits;
    bool scanMembers = true;
    // Each plug-in's first-use check after its description: each in a
    // request of its own, so a crash in it is charged to that plug-in.
    // checkSuffix: what such a request ends in (with the deeper tests).
    bool check = false;
    std::string checkSuffix;
    // --untrusted: what every server starts with, noted for the run; null:
    // the scanner's own rights.
    CServerProtections* protections = nullptr;
    // The share of the machine that stood idle since the last look, 0 to 1;
    // empty: the machine's own reading. Tests give their own.
    std::function<double()> idleShare;
};

struct ScanItem {
    size_t record;  // index into the records
    PeArch arch;
    std::wstring path;    // what the server is asked for
    std::wstring binary;  // the file it loads, when not path itself (a bundle's)
};

struct SchedulerCallbacks {
    // A record and all its members are done (or a done record changed: its
    // plug-in crashed the server after its scan). Called outside the
    // scheduler's lock with a copy of the record.
    std::function<void(size_t record, const PluginRecord& copy)> recordDone;
    // done and total scans so far, and what a server has just started.
    std::function<void(int done, int total, const std::string& current)> progress;
};

void RunScans(const SchedulerSettings& settings, const std::vector<ScanItem>& items,
              std::vector<PluginRecord>* records, const SchedulerCallbacks& callbacks);
