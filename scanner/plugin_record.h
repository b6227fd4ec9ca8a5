// How the scanner makes the record of one file (or one plug-in inside one)
// from what a server answered; the record itself is in record_types.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scanner/plugin_formats.h"
#include "client/scan_session.h"
#include "scanner/record_json.h"
#include "scanner/record_status.h"
#include "scanner/record_types.h"

struct FileStamp {
    uint64_t size = 0;
    uint64_t modified = 0;  // FILETIME ticks (100 ns since 1601, UTC)
    bool exists = false;
};

FileStamp StampOf(const std::wstring& path);

// "2026-12-11T15:49:19Z" for FILETIME ticks.
std::string IsoTime(uint64_t ticks);

// The record's word for a format: "vst2" or "vst3".
const char* FormatName(PluginFormat format);

// A record for a plug-in before any scan: path, format, architecture, file facts.
PluginRecord NewRecord(const std::wstring& path, const char* arch, const FileStamp& stamp,
                       PluginFormat format = PluginFormat::kVst2);

// The limits a scan ran under, for the words of a time-out.
struct ScanLimits {
    int silenceSeconds = 30;
    int maxTimeSeconds = 0;
    int dialogWaitSeconds = 3;  // a dialog up this long in silence: blocked; 0: off
    double maxMemoryMb = 0;     // a server's commit while scanning one plug-in; 0: none
    bool noPrograms = false;    // a program a plug-in starts stops it
};

// The memory a server may commit while it scans one plug-in: what was asked,
// or half the machine's; never more than a 32-bit process can address.
double ServerMemoryLimitMb(double asked, double machineMb, bool is32Bit);

// "512 MB", or "8 GB" for whole gigabytes.
std::string MemoryWords(double mb);
// What stopped a request at a limit of its server's (memory, or a program
// where --no-programs forbids it), after "It ": "used more than 512 MB of
// memory".
std::string StoppedWords(const RequestResult& result);

// Fills status, error, the report's fields, warnings, and crash, time-out or
// dialog details from one request's result, whose report is read once;
// *listed (when given) gets the plug-ins a file's answer lists (shell
// members, VST 3 classes, CLAP plug-ins), id and name, not yet scanned.
void FillFromResult(PluginRecord* record, const RequestResult& result, const ScanLimits& limits,
                    std::vector<PluginRecord>* listed = nullptr);

// Fills the plug-ins a file lists from one request that described them all
// (the file's path, then ">*"), a report each, as requests of their own
// would have. False, leaving them as they were, unless the request
// completed with no error, said nothing the file's own request had not
// (fileWarnings), and has a report for every one: they are then scanned one
// a request, which tells whose fault it was.
bool FillMembersTogether(std::vector<PluginRecord>* members, const RequestResult& result,
                         const ScanLimits& limits, const FormatDescriptor& format,
                         const std::vector<std::string>& fileWarnings);

// A record whose plug-in crashed the server after its scan had finished.
void AmendWithLaterCrash(PluginRecord* record, const ServerCrash& crash);

// A record whose plug-in's threads were found running after its scan, by the
// server's next request.
void AmendWithWarnings(PluginRecord* record, const std::vector<std::string>& warnings);

// The warning of a file whose plug-ins failed when described together in
// one server (how, and the dump or picture it left) and each worked alone.
std::string TogetherWarning(const std::string& status, const std::string& error,
                            const std::vector<std::wstring>& evidence);

// Whether a record's warning is of a fault a scan alone does not show but a
// host meets: threads the plug-in left running, or plug-ins of one file that
// failed together.
bool WarnsOfAHostCrash(const std::string& warning);

// A file that lists plug-ins (a VST 2 shell, a VST 3 module, a CLAP file)
// none of whose scanned plug-ins is usable is no usable file: an "ok" record
// becomes an "error" that says so ("Its only plug-in failed (crashed)").
// Records whose plug-ins were not scanned, or of which one is usable, stay
// as they are.
void ConcludeFromMembers(PluginRecord* record);

// The one plug-in a file holds when it bears the file's own name: the file
// and its plug-in are then one thing to a person, shown in one row. Null
// otherwise.
const PluginRecord* SoleNamesakeMember(const PluginRecord& record);
