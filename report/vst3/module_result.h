// What one scan learns about a VST 3 module, and the report written for it.
// A request for the module lists its audio classes; a request for one class
// (path>cid) describes that class, instantiated; a request for all of them
// (path>*) describes each in turn, a report each.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/counted_string.h"
#include "report/listed_plugin.h"

struct ModuleResult {
    // The factory's facts, in both kinds of report.
    CCountedStringW vendor;
    CCountedStringW url;
    CCountedStringW email;
    int32_t factoryFlags = 0;
    CCountedStringW error;

    // A request for the module: its audio classes.
    CListedPluginVector classes;  // id: 32 hexadecimal digits

    // A request for one class: what the factory says of it...
    bool isClass = false;
    CCountedStringW cid;
    CCountedStringW name;
    CCountedStringW classVendor;
    CCountedStringW version;
    CCountedStringW category;
    CCountedStringW subCategories;
    CCountedStringW sdkVersion;
    uint32_t classFlags = 0;
    int32_t cardinality = 0;
    // ...and what its component says of its buses: channel totals and bus counts.
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t audioInputBuses = 0;
    int32_t audioOutputBuses = 0;
    int32_t eventInputBuses = 0;
    int32_t eventOutputBuses = 0;

    // A request for every class (path>*): one class result each, in list order.
    std::vector<std::unique_ptr<ModuleResult>> described;
};

// Writes the report as ">" lines on the message channel.
void WriteModuleReport(const ModuleResult& result);
