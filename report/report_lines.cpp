/*
 * Writes the member and list lines of VST 3 and CLAP reports through LogResult. Indentation comes
 * from printing an empty string padded to the wire's width. Each line ends in a comma. Text values
 * are JSON-escaped and quoted, and numbers print as 64-bit decimals.
 */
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

void WriteReportList(const char* openLine, const CListedPluginVector& plugins) {
    LogResult(L"%S\n", openLine);
    for (int i = 0; i < plugins.Count(); ++i) {
        CCountedStringW id = JsonEscape(plugins[i]->id.Get());
        CCountedStringW name = JsonEscape(plugins[i]->name.Get());
        // Ids are escaped like names because they arrive as free text.
        LogResult(L"%*S\"%s\": \"%s\",\n", static_cast<int>(wire::kShellIndent), "", id.Get(),
                  name.Get());
    }
    LogResult(L"%S\n", wire::kShellsClose);
}
