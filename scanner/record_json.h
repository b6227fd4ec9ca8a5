// A record as JSON and back, for the --json file and the cache alike: one
// writer and one reader, both walking the record's one list of fields.
#pragma once

#include <nlohmann/json.hpp>

#include "scanner/record_types.h"

using Json = nlohmann::ordered_json;

// The record's fields in their list's order; absent ones left out.
Json ToJson(const PluginRecord& record);

// The record a JSON object holds. False when it is no object or a field this
// program writes has another type (a member with members of its own
// included); fields it does not know are ignored.
bool FromJson(const Json& json, PluginRecord* record);
