/*
 * Reads a report's values by key as text or as a base-10 number, splits bar-separated lists and
 * reduces a path to its file stem.
 */
#include "scanner/report_values.h"

#include <cstdlib>

std::string ReportText(const ServerReport& report, const char* key) {
    auto it = report.values.find(key);
    return it == report.values.end() ? std::string() : it->second;
}

long long ReportNumber(const ServerReport& report, const char* key) {
    // strtoll stops at the first non-digit, so "42ms" gives 42 and missing text gives 0.
    return strtoll(ReportText(report, key).c_str(), nullptr, 10);
}

std::vector<std::string> SplitAtBars(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        size_t bar = text.find('|', start);
        if (bar == std::string::npos) {
            bar = text.size();
        }
        if (bar > start) {
            parts.push_back(text.substr(start, bar - start));
        }
        start = bar + 1;
    }
    return parts;
}

std::string FileStem(const std::string& path) {
    // Without a separator, npos + 1 wraps to 0 and the whole path is the name.
    std::string name = path.substr(path.find_last_of("\\/") + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}
