#include "probe/check/check_step.h"

#include <windows.h>

#include "channel/message_channel.h"
#include "foundation/text.h"
#include "report/json_escape.h"

namespace {

double Now() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void WriteStep(const char* name, const char* status, double seconds, const CCountedStringW& note) {
    LogCheck(L"{\"step\":\"%S\",\"status\":\"%S\",\"seconds\":%.4f,\"note\":\"%s\"}\n", name,
             status, seconds, JsonEscape(note.Get() ? note.Get() : L"").Get());
}

}  // namespace

CCheckStep::CCheckStep(const char* name) : name_(name) {
    LogCheck(L"{\"begin\":\"%S\"}\n", name);
    started_ = Now();
}

CCheckStep::~CCheckStep() {
    WriteStep(name_, failed_ ? "failed" : skipped_ ? "skipped" : "ok", Now() - started_, note_);
}

void CCheckStep::Fail(const CCountedStringW& why) {
    failed_ = true;
    note_ = why;
}

void CCheckStep::Note(const CCountedStringW& note) {
    note_ = note;
}

void CCheckStep::Skip(const CCountedStringW& why) {
    skipped_ = true;
    note_ = why;
}

void SkipCheckStep(const char* name, const wchar_t* why) {
    WriteStep(name, "skipped", 0.0, Format(L"%s", why));
}

void CheckWarning(const CCountedStringW& warning) {
    LogCheck(L"{\"warning\":\"%s\"}\n", JsonEscape(warning.Get() ? warning.Get() : L"").Get());
}
