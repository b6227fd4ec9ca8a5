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

const wchar_t* TextOf(const CCountedStringW& text) {
    return text.Get() ? text.Get() : L"";
}

void WriteStep(const char* name, const char* status, double seconds, const CCountedStringW& note,
               const CCountedStringW& picture = CCountedStringW()) {
    LogCheck(
        L"{\"step\":\"%S\",\"status\":\"%S\",\"seconds\":%.4f,\"note\":\"%s\",\"picture\":\"%s\"}"
        L"\n",
        name, status, seconds, JsonEscape(TextOf(note)).Get(), JsonEscape(TextOf(picture)).Get());
}

}  // namespace

CCheckStep::CCheckStep(const char* name) : name_(name) {
    LogCheck(L"{\"begin\":\"%S\"}\n", name);
    started_ = Now();
}

CCheckStep::~CCheckStep() {
    WriteStep(name_, failed_ ? "failed" : "ok", Now() - started_, note_, picture_);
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

void SkipCheckStep(const char* name, const wchar_t* why) {
    WriteStep(name, "skipped", 0.0, Format(L"%s", why));
}

void CheckWarning(const CCountedStringW& warning) {
    LogCheck(L"{\"warning\":\"%s\"}\n", JsonEscape(TextOf(warning)).Get());
}
