/*
 * Holds the status table and looks a status up by its word with a linear scan. An unknown word
 * yields kRecordStatusCount, so IsFailure and IsSetAside both answer false for it.
 */
#include "scanner/record_status.h"

#include <algorithm>

// The summaryPosition values must be distinct and run from 0 to 7, because SummaryOrder stores
// index i at that slot; "ok" at position 0 therefore comes first.
const StatusInfo kRecordStatuses[kRecordStatusCount] = {
    {status::kCrashed, "crashed", "crashed", true, false, true, 2},
    {status::kTimeout, "timeout", "timeout", true, false, true, 3},
    {status::kBlocked, "blocked", "blocked", true, false, true, 4},
    {status::kError, "error", "error", true, false, true, 1},
    {status::kUnsupported, "unsupported", "unsupported", true, false, false, 5},
    {status::kOk, "ok", "ok", false, false, true, 0},
    {status::kNotPlugin, "not a plug-in", "not plug-ins", false, true, false, 6},
    {status::kSkipped, "skipped", "skipped", false, true, false, 7},
};

int StatusIndex(const std::string& word) {
    for (int i = 0; i < kRecordStatusCount; ++i) {
        if (word == kRecordStatuses[i].word) {
            return i;
        }
    }
    return kRecordStatusCount;
}

const std::vector<int>& SummaryOrder() {
    // The order is built once, on the first call, and the same vector is returned after that.
    static const std::vector<int> order = [] {
        std::vector<int> indexes(kRecordStatusCount);
        for (int i = 0; i < kRecordStatusCount; ++i) {
            indexes[kRecordStatuses[i].summaryPosition] = i;
        }
        return indexes;
    }();
    return order;
}

bool IsFailure(const std::string& status) {
    const int i = StatusIndex(status);
    return i < kRecordStatusCount && kRecordStatuses[i].failure;
}

bool IsSetAside(const std::string& status) {
    const int i = StatusIndex(status);
    return i < kRecordStatusCount && kRecordStatuses[i].setAside;
}
