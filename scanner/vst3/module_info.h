// A bundle's moduleinfo.json: what the module says of itself without being
// loaded, which hosts may trust instead of loading it. The scan compares it
// with what the loaded module said and warns where they differ, since a
// host that reads the file would show the user something else.
#pragma once

#include <string>

#include "scanner/plugin_record.h"

// The file's text read as JSON5 (comments and trailing commas allowed);
// false with the reason when it is no such document.
bool ParseModuleInfo(const std::string& text, Json* info, std::string* error);

// Adds warnings to a finished module record (cid empty; members: the
// classes its report listed) or class record where the bundle's
// moduleinfo.json disagrees with it. Nothing when the bundle has no such file.
void CompareWithModuleInfo(PluginRecord* record, const std::vector<PluginRecord>& members,
                           const std::wstring& bundle, const std::string& cid);
