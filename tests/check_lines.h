// Reading a first-use check's lines from what the server wrote: each
// "check:" line parsed, the steps' statuses, notes and the warnings.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scan_support.h"

using Json = nlohmann::json;

// The check's lines, each parsed.
inline std::vector<Json> CheckLines(const std::string& output) {
    std::vector<Json> lines;
    for (const std::string& line : LinesStartingWith(output, "check:")) {
        lines.push_back(Json::parse(line.substr(6)));
    }
    return lines;
}

// step -> its value of key ("status", "note"), for the steps that ended.
inline std::map<std::string, std::string> StepField(const std::vector<Json>& lines,
                                                    const char* key) {
    std::map<std::string, std::string> values;
    for (const Json& line : lines) {
        if (line.contains("step")) {
            values[line["step"].get<std::string>()] = line[key].get<std::string>();
        }
    }
    return values;
}

inline std::map<std::string, std::string> StepStatuses(const std::vector<Json>& lines) {
    return StepField(lines, "status");
}

// The names of the steps announced ("begin") or ended ("step"), in order.
inline std::vector<std::string> StepNames(const std::vector<Json>& lines, const char* key) {
    std::vector<std::string> names;
    for (const Json& line : lines) {
        if (line.contains(key)) {
            names.push_back(line[key].get<std::string>());
        }
    }
    return names;
}

inline std::vector<std::string> Warnings(const std::vector<Json>& lines) {
    return StepNames(lines, "warning");
}

// Each step's status and note, by name.
struct StepFacts {
    std::map<std::string, std::string> statuses, notes;
};

inline StepFacts Facts(const std::vector<Json>& lines) {
    return {StepStatuses(lines), StepField(lines, "note")};
}

// Whether these lines occur in a plug-in's log in this order (others between
// them).
inline bool InOrder(const std::vector<std::string>& log, const std::vector<std::string>& lines) {
    auto at = log.begin();
    for (const std::string& line : lines) {
        at = std::find(at, log.end(), line);
        if (at == log.end()) {
            return false;
        }
        ++at;
    }
    return true;
}

// What a server wrote for a request that described plug-ins and then
// checked each: that many reports, each whole and all before the check's
// lines, and every step ok. Returns whom each check made, in order (the
// notes of its "create" steps).
inline std::vector<std::string> CheckedAfterReports(const std::string& output, size_t reports) {
    const std::vector<ParsedReport> parsed = ParseReports(output);
    EXPECT_EQ(parsed.size(), reports) << output;
    for (const ParsedReport& report : parsed) {
        EXPECT_TRUE(report.complete) << output;
    }
    EXPECT_LT(output.rfind(">:"), output.find("check:")) << output;
    std::vector<std::string> created;
    for (const Json& line : CheckLines(output)) {
        if (line.contains("step") && line["step"] == "create") {
            created.push_back(line["note"]);
        }
        if (line.contains("status")) {
            EXPECT_EQ(line["status"], "ok") << line.dump();
        }
    }
    return created;
}
