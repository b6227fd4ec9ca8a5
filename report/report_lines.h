// The lines a VST 3 or CLAP report is made of, in the VST 2 report's form:
// `  "key": value,` members, and a list of `"<id>": "<name>",` entries.
#pragma once

#include "foundation/counted_string.h"
#include "report/listed_plugin.h"

// value is already in its JSON form.
void WriteReportMember(const char* key, const wchar_t* value);
void WriteReportText(const char* key, const CCountedStringW& text);
void WriteReportNumber(const char* key, long long value);

// The list's opening line, one `"<id>": "<name>",` entry for each plug-in,
// and its closing line.
void WriteReportList(const char* openLine, const CListedPluginVector& plugins);
