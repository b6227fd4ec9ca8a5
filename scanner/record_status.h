// Every status a record can have, in one table: its word in the JSON, the
// table and the cache, its words on the page and in the summary, and how it
// counts.
#pragma once

#include <string>
#include <vector>

// The words, the one place they are spelled.
namespace status {
constexpr char kOk[] = "ok";
constexpr char kError[] = "error";
constexpr char kCrashed[] = "crashed";
constexpr char kTimeout[] = "timeout";
constexpr char kBlocked[] = "blocked";
constexpr char kUnsupported[] = "unsupported";
constexpr char kNotPlugin[] = "notPlugin";
constexpr char kSkipped[] = "skipped";
}  // namespace status

struct StatusInfo {
    const char* word;       // "notPlugin"
    const char* label;      // "not a plug-in": the page's badge, the summary's count of one
    const char* labelMany;  // "not plug-ins": the summary's count of more
    bool failure;           // the file or plug-in could not be described
    bool setAside;          // no concern of the scan: no failure, out of the table
    bool ofMembers;         // a plug-in inside a file can end with it
    int summaryPosition;    // where the summary counts it
};

// In the page's order: failures first, the worst first.
constexpr int kRecordStatusCount = 8;
extern const StatusInfo kRecordStatuses[kRecordStatusCount];

// The index of a status word in kRecordStatuses; kRecordStatusCount for any
// other text (a member listed but not scanned, a status of a newer scanner).
int StatusIndex(const std::string& word);

// The indexes of kRecordStatuses in the summary's order (ok first).
const std::vector<int>& SummaryOrder();

// Whether a status means the DLL could not be described.
bool IsFailure(const std::string& status);

// Whether a status sets the DLL aside as no concern of the scan: not a
// plug-in, or skipped where no server for it can run. Neither is a failure.
bool IsSetAside(const std::string& status);
