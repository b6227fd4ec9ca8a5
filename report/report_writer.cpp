/*
 * Writes the VST 2 style report for one ScanResult: an opening line, then fixed members in a fixed
 * order, each padded after its colon by the member table's gap. For shell plug-ins only, a list of
 * sub-plug-in ids and names follows, and then the closing line.
 */
#include "channel/message_channel.h"
#include "foundation/platform.h"
#include "foundation/text.h"
#include "protocol/wire.h"
#include "report/json_escape.h"
#include "report/scan_result.h"

namespace {

const wchar_t* Bool(bool value) {
    return value ? L"true" : L"false";
}

// One `  "key":<gap>value,` line; value is already in its JSON form.
void WriteMember(wire::ReportMemberIndex index, const wchar_t* value) {
    const wire::ReportMember& member = wire::kReportMembers[index];
    // The key and the spacing after the colon both come from wire::kReportMembers, so changing the
    // layout means changing that table.
    LogResult(L"  \"%S\":%S%s,\n", member.key, member.gap, value);
}

void WriteText(wire::ReportMemberIndex index, const CCountedStringW& text) {
    CCountedStringW quoted = Format(L"\"%s\"", JsonEscape(text.Get()).Get());
    WriteMember(index, quoted.Get());
}

void WriteNumber(wire::ReportMemberIndex index, int32_t value) {
    WriteMember(index, Format(L"%i", value).Get());
}

}  // namespace

void WriteReport(const ScanResult& r) {
    LogResult(L"%S\n", wire::kReportOpen);
    // The id prints as eight uppercase, zero-padded hex digits, so an id of 255 gives "000000FF".
    WriteMember(wire::kMemberId, Format(L"\"%.8X\"", r.id).Get());
    WriteText(wire::kMemberName, r.name);
    WriteText(wire::kMemberVendor, r.vendor);
    WriteText(wire::kMemberProduct, r.product);
    WriteText(wire::kMemberVersion, r.version);
    WriteText(wire::kMemberError, r.error);
    WriteNumber(wire::kMemberNumInputs, r.numInputs);
    WriteNumber(wire::kMemberNumOutputs, r.numOutputs);
    WriteMember(wire::kMemberWantsMidi, Bool(r.wantsMidi));
    WriteMember(wire::kMemberSendsMidi, Bool(r.sendsMidi));
    WriteMember(wire::kMemberPlatform, L"\"" VSM_PLATFORM_WORD L"\"");
    WriteMember(wire::kMemberAudio64, Bool(r.audio64));
    WriteNumber(wire::kMemberCategory, r.category);
    WriteMember(wire::kMemberSynthEdit, Bool(r.synthEdit));
    // An unknown category (-1) or any category other than shell skips the list, even when shells
    // holds entries.
    if (r.category == kCategoryShell) {
        LogResult(L"%S\n", wire::kShellsOpen);
        for (int i = 0; i < r.shells.Count(); ++i) {
            CCountedStringW escaped = JsonEscape(r.shells[i]->name.Get());
            // Shell ids use the same eight-digit form as the plug-in id, and names are escaped
            // before quoting.
            LogResult(L"%*S\"%.8X\": \"%s\",\n", static_cast<int>(wire::kShellIndent), "",
                      r.shells[i]->id, escaped.Get());
        }
        LogResult(L"%S\n", wire::kShellsClose);
    }
    LogResult(L"%S\n", wire::kReportClose);
}
