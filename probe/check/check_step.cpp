/*
 * Writes a first-use check's progress as one JSON object per line through LogCheck, with keys from
 * wire::check. A CCheckStep logs its begin record when built and its end record when destroyed
 * (status, seconds since begin, note, picture), so its scope is what gets timed. Fail and Skip
 * only set the status the destructor will report; whichever of Fail, Skip or Note ran last gives
 * the note.
 */
#include "probe/check/check_step.h"

#include <windows.h>

#include "channel/message_channel.h"
#include "foundation/text.h"
#include "protocol/wire.h"
#include "report/json_escape.h"

double CheckSeconds() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

namespace {

// A null string becomes empty, so JsonEscape always gets text.
const wchar_t* TextOf(const CCountedStringW& text) {
    return text.Get() ? text.Get() : L"";
}

void WriteStep(const char* name, const char* status, double seconds, const CCountedStringW& note,
               const CCountedStringW& picture = CCountedStringW()) {
    using namespace wire::check;
    // Under the Windows printf rules %S takes the narrow names and %s the escaped wide texts.
    LogCheck(L"{\"%S\":\"%S\",\"%S\":\"%S\",\"%S\":%.4f,\"%S\":\"%s\",\"%S\":\"%s\"}\n", kStep,
             name, kStatus, status, kSeconds, seconds, kNote, JsonEscape(TextOf(note)).Get(),
             kPicture, JsonEscape(TextOf(picture)).Get());
}

}  // namespace

CCheckStep::CCheckStep(const char* name) : name_(name) {
    LogCheck(L"{\"%S\":\"%S\"}\n", wire::check::kBegin, name);
    // Timing starts after the begin record is written, so writing it is not charged to the step.
    started_ = CheckSeconds();
}

CCheckStep::~CCheckStep() {
    using namespace wire::check;
    // Failed outweighs skipped: a step that both skipped and failed reports failed.
    WriteStep(name_,
              failed_    ? kFailed
              : skipped_ ? kSkipped
                         : kOk,
              CheckSeconds() - started_, note_, picture_);
}

void CCheckStep::Fail(const CCountedStringW& why) {
    failed_ = true;
    note_ = why;
}

void CCheckStep::Note(const CCountedStringW& note) {
    note_ = note;
}

void CCheckStep::Picture(const CCountedStringW& path) {
    picture_ = path;
}

void CCheckStep::Skip(const CCountedStringW& why) {
    skipped_ = true;
    note_ = why;
}

void SkipCheckStep(const char* name, const wchar_t* why) {
    // Zero seconds, as the step never began.
    WriteStep(name, wire::check::kSkipped, 0.0, Format(L"%s", why));
}

void CheckWarning(const CCountedStringW& warning) {
    LogCheck(L"{\"%S\":\"%s\"}\n", wire::check::kWarning, JsonEscape(TextOf(warning)).Get());
}

void AnnounceCheckCall(const char* call) {
    LogCheck(L"{\"%S\":\"%S\"}\n", wire::check::kCall, call);
}
