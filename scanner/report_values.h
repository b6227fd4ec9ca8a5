// Reading a server report's values the same way for every format.
#pragma once

#include <string>

#include <vector>

#include "client/server_report.h"

// The member's text, "" when the report has none.
std::string ReportText(const ServerReport& report, const char* key);
// The member's number, 0 when the report has none.
long long ReportNumber(const ServerReport& report, const char* key);

// "Fx|EQ" as ["Fx", "EQ"], empty parts left out.
std::vector<std::string> SplitAtBars(const std::string& text);

// A file's name without its folder and its extension: a module's or a
// CLAP file's name when it has none of its own.
std::string FileStem(const std::string& path);
