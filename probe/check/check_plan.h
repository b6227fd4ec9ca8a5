// What a request's check suffix asks for: the first use alone, or the
// deeper tests after it, with the seed every random choice comes from and
// the tests to run. Parsed from the request's text; no platform calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CheckPlan {
    bool check = false;  // the request ends in the check suffix
    bool full = false;   // the deeper tests follow the first use
    uint32_t seed = 0;
    std::vector<std::string> only;  // empty: every test
    std::vector<std::string> skip;

    bool Runs(const char* test) const;
};

// Splits "path|check full seed=..." into the plain request and the plan.
CheckPlan TakeCheckPlan(const std::wstring& request, std::wstring* plain);
