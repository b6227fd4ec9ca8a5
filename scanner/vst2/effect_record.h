// What a VST 2 plug-in's record holds: the effect's identity and abilities
// from its report, and what a shell's cut list means.
#pragma once

#include <cstdint>
#include <string>

#include "client/server_report.h"
#include "scanner/plugin_record.h"

// Fills the record from an effect's report and the server's lines about it.
void FillEffectReport(PluginRecord* record, const ServerReport& report,
                      const RequestOutput& output);

// The VST 2 category's name; "" for -1, a category never determined.
const char* CategoryName(int category);

// The identifier's four characters when all are printable ASCII, else "".
std::string FourCharacters(uint32_t id);

// Whether the server stopped listing a shell's members because the plug-in
// never ended its list, and after how many answers (0 when the line names none).
// *repeated gets the member id when the server stopped because a member came
// again (it may be null).
bool ShellListingStopped(const RequestOutput& output, unsigned long* answers,
                         std::string* repeated = nullptr);

// The record's warning for a shell list cut after that many answers, which
// gave that many different members; repeated names the member that
// came again last when only repeats stopped it.
std::string ShellCutWarning(unsigned long answers, size_t members,
                            const std::string& repeated = std::string());
