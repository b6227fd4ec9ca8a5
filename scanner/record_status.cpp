#include "scanner/record_status.h"

#include <algorithm>

const StatusInfo kRecordStatuses[kRecordStatusCount] = {
    {"crashed", "crashed", "crashed", true, false, true, 2},
    {"timeout", "timeout", "timeout", true, false, true, 3},
    {"blocked", "blocked", "blocked", true, false, true, 4},
    {"error", "error", "error", true, false, true, 1},
    {"unsupported", "unsupported", "unsupported", true, false, false, 5},
    {"ok", "ok", "ok", false, false, true, 0},
    {"notPlugin", "not a plug-in", "not plug-ins", false, true, false, 6},
    {"skipped", "skipped", "skipped", false, true, false, 7},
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
