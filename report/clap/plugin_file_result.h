// What one scan learns about a CLAP file, and the report written for it. A
// request for the file lists its plug-ins; a request for one (path>id)
// describes that plug-in, created and initialized; a request for all of them
// (path>*) describes each in turn, a report each.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/counted_string.h"
#include "report/listed_plugin.h"

struct ClapFileResult {
    CCountedStringW entryVersion;  // "1.2.0", once the entry was read
    CCountedStringW error;

    // A request for the file: its plug-ins.
    CListedPluginVector plugins;

    // A request for one plug-in: its descriptor...
    bool isPlugin = false;
    CCountedStringW id;
    CCountedStringW name;
    CCountedStringW vendor;
    CCountedStringW version;
    CCountedStringW description;
    CCountedStringW url;
    CCountedStringW manualUrl;
    CCountedStringW supportUrl;
    CCountedStringW features;  // joined with '|'
    // ...and its ports: audio channel totals and port counts, and the note
    // dialects its note ports take and send (bits of all ports together).
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t audioInputPorts = 0;
    int32_t audioOutputPorts = 0;
    int32_t noteInputPorts = 0;
    int32_t noteOutputPorts = 0;
    uint32_t noteInputDialects = 0;
    uint32_t noteOutputDialects = 0;

    // A request for every plug-in (path>*): one result each, in list order.
    std::vector<std::unique_ptr<ClapFileResult>> described;
};

// Writes the report as ">" lines on the message channel.
void WriteClapReport(const ClapFileResult& result);
