// What a CLAP file's record holds: the file's entry version, and for each
// plug-in in it (a member) its descriptor and ports.
#pragma once

#include "client/server_report.h"
#include "scanner/plugin_record.h"

// Whether the report is a CLAP file's.
bool IsClapReport(const ServerReport& report);

// Fills the record from a CLAP report: the file's (its plug-ins are the
// members) or one plug-in's.
void FillClapReport(PluginRecord* record, const ServerReport& report);
