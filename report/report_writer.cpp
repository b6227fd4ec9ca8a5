#include "foundation/platform.h"
#include "report/json_escape.h"
#include "report/scan_result.h"
#include "server/message_channel.h"

namespace {

const wchar_t* Bool(bool value) {
    return value ? L"true" : L"false";
}

void WriteText(const wchar_t* format, const CCountedStringW& text) {
    CCountedStringW escaped = JsonEscape(text.Get());
    LogResult(format, escaped.Get());
}

}  // namespace

void WriteReport(const ScanResult& r) {
    LogResult(L"{\n");
    LogResult(L"  \"id\":        \"%.8X\",\n", r.id);
    WriteText(L"  \"name\":      \"%s\",\n", r.name);
    WriteText(L"  \"vendor\":    \"%s\",\n", r.vendor);
    WriteText(L"  \"product\":   \"%s\",\n", r.product);
    WriteText(L"  \"version\":   \"%s\",\n", r.version);
    WriteText(L"  \"error\":     \"%s\",\n", r.error);
    LogResult(L"  \"numInputs\": %i,\n", r.numInputs);
    LogResult(L"  \"numOutputs\":%i,\n", r.numOutputs);
    LogResult(L"  \"wantsMidi\":  %s,\n", Bool(r.wantsMidi));
    LogResult(L"  \"sendsMidi\": %s,\n", Bool(r.sendsMidi));
    LogResult(L"  \"platform\":  \"%s\",\n", VSM_PLATFORM_WORD);
    LogResult(L"  \"audio64\":   %s,\n", Bool(r.audio64));
    LogResult(L"  \"category\":  %i,\n", r.category);
    LogResult(L"  \"synthEdit\": %s,\n", Bool(r.synthEdit));
    if (r.category == kCategoryShell) {
        LogResult(L"  \"shells\": {\n");
        for (int i = 0; i < r.shells.Count(); ++i) {
            CCountedStringW escaped = JsonEscape(r.shells[i]->name.Get());
            LogResult(L"        \"%.8X\": \"%s\",\n", r.shells[i]->id, escaped.Get());
        }
        LogResult(L"  },\n");
    }
    LogResult(L"}\n");
}
