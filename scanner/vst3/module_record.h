// What a VST 3 module's record holds: the factory's facts for the module,
// and for each audio class (a member) what its component said.
#pragma once

#include "client/server_report.h"
#include "scanner/plugin_record.h"

// Whether the report is a VST 3 module's.
bool IsModuleReport(const ServerReport& report);

// Fills the record from a module's report: the module's (its classes are
// the members) or one class's.
void FillModuleReport(PluginRecord* record, const ServerReport& report);
