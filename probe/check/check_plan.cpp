/*
 * Parses a request's check suffix into a CheckPlan and answers whether a named test runs under it.
 * TakeCheckPlan splits at the last occurrence of the suffix, turns what follows into narrow
 * options ending in a space, and reads from them the full flag, the seed, and the only and skip
 * lists.
 */
#include "probe/check/check_plan.h"

#include <algorithm>
#include <cstdlib>

#include "protocol/wire.h"

namespace {

// Splits on commas and drops empty names: "a,,b," gives a and b.
std::vector<std::string> Names(const std::string& list) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        end = end == std::string::npos ? list.size() : end;
        if (end > at) {
            names.push_back(list.substr(at, end - at));
        }
        at = end + 1;
    }
    return names;
}

// The value after key up to the next space; false when key is not there.
bool ValueOf(const std::string& options, const char* key, std::string* value) {
    // The first occurrence of key anywhere in options is taken.
    const size_t at = options.find(key);
    if (at == std::string::npos) {
        return false;
    }
    const size_t start = at + std::char_traits<char>::length(key);
    *value = options.substr(start, options.find(' ', start) - start);
    return true;
}

bool Holds(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool CheckPlan::Runs(const char* test) const {
    // Nothing runs unless the plan is full, and skip outweighs only: a test named in both does not
    // run.
    return full && (only.empty() || Holds(only, test)) && !Holds(skip, test);
}

CheckPlan TakeCheckPlan(const std::wstring& request, std::wstring* plain) {
    CheckPlan plan;
    const std::wstring suffix = wire::kCheckSuffixW;
    // The last occurrence is taken, so a path that itself holds the suffix's text keeps it.
    const size_t at = request.rfind(suffix);
    if (at == std::wstring::npos) {
        *plain = request;
        return plan;
    }
    *plain = request.substr(0, at);
    plan.check = true;
    // What follows the suffix is ASCII by construction: names and numbers.
    std::string options;
    for (wchar_t c : request.substr(at + suffix.size())) {
        // Any character outside ASCII becomes '?'.
        options += c < 0x80 ? static_cast<char>(c) : '?';
    }
    // Every value, the last one included, then ends at a space.
    options += ' ';
    // Full only when the options begin with kCheckFull.
    plan.full = options.compare(0, sizeof(wire::kCheckFull) - 1, wire::kCheckFull) == 0;
    std::string value;
    if (ValueOf(options, wire::kCheckSeed, &value)) {
        // Text with no leading digits gives a seed of 0.
        plan.seed = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 10));
    }
    if (ValueOf(options, wire::kCheckOnly, &value)) {
        plan.only = Names(value);
    }
    if (ValueOf(options, wire::kCheckSkip, &value)) {
        plan.skip = Names(value);
    }
    return plan;
}
