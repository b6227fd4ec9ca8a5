// Records written as JSON in tests, read the way the cache reads them: a
// test's record of a shape the scanner never writes fails the test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "scanner/record_json.h"

inline PluginRecord RecordFrom(const Json& json) {
    PluginRecord record;
    EXPECT_TRUE(FromJson(json, &record)) << json.dump();
    return record;
}

inline std::vector<PluginRecord> RecordsFrom(const std::vector<Json>& list) {
    std::vector<PluginRecord> records;
    for (const Json& json : list) {
        records.push_back(RecordFrom(json));
    }
    return records;
}
