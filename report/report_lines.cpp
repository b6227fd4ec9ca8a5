#include "report/report_lines.h"

#include "channel/message_channel.h"
#include "foundation/text.h"
#include "protocol/wire.h"
#include "report/json_escape.h"

void WriteReportMember(const char* key, const wchar_t* value) {
    LogResult(L"%*S\"%S\": %s,\n", static_cast<int>(wire::kMemberIndent), "", key, value);
}

void WriteReportText(const char* key, const CCountedStringW& text) {
    WriteReportMember(key, Format(L"\"%s\"", JsonEscape(text.Get()).Get()).Get());
}

void WriteReportNumber(const char* key, long long value) {
    WriteReportMember(key, Format(L"%I64d", value).Get());
}

void WriteReportListOpen(const char* openLine) {
    LogResult(L"%S\n", openLine);
}

void WriteReportListEntry(const CCountedStringW& id, const CCountedStringW& name) {
    CCountedStringW escapedId = JsonEscape(id.Get());
    CCountedStringW escapedName = JsonEscape(name.Get());
    LogResult(L"%*S\"%s\": \"%s\",\n", static_cast<int>(wire::kShellIndent), "", escapedId.Get(),
              escapedName.Get());
}

void WriteReportListClose() {
    LogResult(L"%S\n", wire::kShellsClose);
}
