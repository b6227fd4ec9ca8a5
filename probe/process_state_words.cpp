/*
 * Turns the differences between the server's noted ProcessState and one read later into
 * StateChange warnings in words. CompareProcessState runs the locale, floating-point,
 * search-folder and process checks in that fixed order, and each check appends through Add.
 * CompareDllSearch is separate and marks its change as not put back. Numbers are formatted by the
 * local Hex and Decimal helpers, and items are joined with commas.
 */
#include <algorithm>
#include <cwchar>

#include "probe/process_state.h"
#include "protocol/wire.h"

namespace {

// Numbers written by hand: no C runtime formatting, whose locale a plug-in
// may just have changed.
std::wstring Hex(uint64_t value) {
    // Digits are prepended four bits at a time, and the do-while writes one digit for zero, giving
    // "0x0". For example, 416 gives "0", then "A0", then "1A0", so "0x1A0".
    std::wstring digits;
    do {
        digits.insert(digits.begin(), L"0123456789ABCDEF"[value & 15]);
        value >>= 4;
    } while (value);
    return L"0x" + digits;
}

std::wstring Decimal(uint32_t value) {
    // The same loop in base 10: 1234 gives "4", "34", "234", "1234", and zero gives "0".
    std::wstring digits;
    do {
        digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + value % 10));
        value /= 10;
    } while (value);
    return digits;
}

// The separator goes in only before a second or later item, so an empty list takes the item alone.
void Join(std::wstring* list, const std::wstring& item) {
    if (!list->empty()) {
        *list += L", ";
    }
    *list += item;
}

// The exception masks, in the same bit order in the x87 control word (bits
// 0-5) and in MXCSR (bits 7-12).
const wchar_t* const kExceptionNames[] = {L"invalid-operation", L"denormal-operand",
                                          L"divide-by-zero",    L"overflow",
                                          L"underflow",         L"inexact"};
// Indexed by the two-bit rounding field, which FloatingPointWords takes from x87 bits 10-11 and
// MXCSR bits 13-14.
const wchar_t* const kRoundingNames[] = {L"to nearest", L"down", L"up", L"toward zero"};

// A class not listed here falls back to hex, so any value still yields words.
std::wstring PriorityName(uint32_t priorityClass) {
    switch (priorityClass) {
        case 0x40:
            return L"idle";
        case 0x4000:
            return L"below normal";
        case 0x20:
            return L"normal";
        case 0x8000:
            return L"above normal";
        case 0x80:
            return L"high";
        case 0x100:
            return L"realtime";
        default:
            return Hex(priorityClass);
    }
}

// Only an exception that was masked and now is not counts, so one newly masked is not reported.
// With own 0x3F and now 0x3B, only bit 2 is cleared, giving "SSE divide-by-zero exceptions
// unmasked".
void DescribeMasks(uint32_t ownMasks, uint32_t nowMasks, const wchar_t* unit, std::wstring* words) {
    std::wstring unmasked;
    for (int i = 0; i < 6; ++i) {
        if ((ownMasks >> i & 1) && !(nowMasks >> i & 1)) {
            Join(&unmasked, kExceptionNames[i]);
        }
    }
    if (!unmasked.empty()) {
        Join(words, unit + std::wstring(L" ") + unmasked + L" exceptions unmasked");
    }
}

// Names only the new mode: a now of 3 reads "toward zero".
void DescribeRounding(uint32_t own, uint32_t now, const wchar_t* unit, std::wstring* words) {
    if (own != now) {
        Join(words, unit + std::wstring(L" rounding ") + kRoundingNames[now & 3]);
    }
}

// A comma has its own phrase; any other point is quoted as it is.
std::wstring DecimalPoint(const std::wstring& point) {
    if (point == L",") {
        return L"a decimal comma";
    }
    return L"\"" + point + L"\" for a decimal point";
}

// Every call in this file keeps the default putBack of true.
void Add(std::vector<StateChange>* changes, StateKind kind, std::wstring words,
         bool putBack = true) {
    changes->push_back({kind, std::move(words), putBack});
}

void CompareLocales(const ProcessState& own, const ProcessState& now,
                    std::vector<StateChange>* changes) {
    for (const RuntimeLocale& locale : now.locales) {
        const RuntimeLocale* before = FindLocale(own, locale.runtime);
        // A runtime missing from own is compared with "C". A runtime in own but no longer in now
        // is not looked at.
        if (locale.locale == (before ? before->locale : L"C")) {
            continue;
        }
        // With a "." point only text conversion is at stake; otherwise the warning names what
        // numbers would be written with.
        std::wstring why = locale.decimalPoint == L"."
                               ? L"a host's texts would then be converted by its rules"
                               : L"a host's numbers would then be written with " +
                                     DecimalPoint(locale.decimalPoint);
        Add(changes, StateKind::kLocale,
            L"Changed the process's locale to " + locale.locale + L" (" + locale.runtime +
                L") and left it so: " + why);
    }
    if (now.threadLocale != own.threadLocale) {
        // Falls back to the LCID in hex when no name was read.
        std::wstring name =
            now.threadLocaleName.empty() ? Hex(now.threadLocale) : now.threadLocaleName;
        Add(changes, StateKind::kThreadLocale,
            L"Changed the thread's locale to " + name +
                L" (SetThreadLocale) and left it so: the host's thread would then convert "
                L"and compare text by its rules");
    }
}

// The entries of a ;-separated list that the other does not hold, once each.
std::wstring Added(const std::wstring& own, const std::wstring& now) {
    std::vector<std::wstring> added;
    size_t start = 0;
    // The test start <= size lets a trailing ';' give one last empty entry, which is then skipped.
    // own is wrapped in ';' so that only whole entries match, and case counts. With own
    // "C:\a;C:\b" and now "C:\b;C:\c;C:\c", the result is "C:\c".
    while (start <= now.size()) {
        size_t end = now.find(L';', start);
        if (end == std::wstring::npos) {
            end = now.size();
        }
        const std::wstring entry = now.substr(start, end - start);
        if (!entry.empty() && (L";" + own + L";").find(L";" + entry + L";") == std::wstring::npos &&
            std::find(added.begin(), added.end(), entry) == added.end()) {
            added.push_back(entry);
        }
        start = end + 1;
    }
    std::wstring words;
    for (const std::wstring& entry : added) {
        Join(&words, entry);
    }
    return words;
}

void CompareSearch(const ProcessState& own, const ProcessState& now,
                   std::vector<StateChange>* changes) {
    if (now.currentDirectory != own.currentDirectory) {
        Add(changes, StateKind::kCurrentDirectory,
            L"Changed the current directory to " + now.currentDirectory +
                L" and left it so: the next plug-in's files and DLLs would be looked for there");
    }
    if (now.dllDirectory != own.dllDirectory) {
        Add(changes, StateKind::kDllDirectory,
            L"Set the DLL search folder (SetDllDirectory) to " +
                (now.dllDirectory.empty() ? std::wstring(L"none") : now.dllDirectory) +
                L" and left it so: the next plug-in's DLLs would be loaded from there");
    }
    if (now.path != own.path) {
        // Lists only the entries that are new. A PATH that only lost or reordered entries gets the
        // sentence without the parenthesis.
        std::wstring added = Added(own.path, now.path);
        Add(changes, StateKind::kPath,
            L"Changed PATH and left it so" + (added.empty() ? L"" : L" (added " + added + L")") +
                L": the next plug-in's DLLs would be looked for in other folders");
    }
}

void CompareProcess(const ProcessState& own, const ProcessState& now,
                    std::vector<StateChange>* changes) {
    if (now.errorMode != own.errorMode) {
        Add(changes, StateKind::kErrorMode,
            L"Changed the process's error mode (SetErrorMode) from " + Hex(own.errorMode) +
                L" to " + Hex(now.errorMode) +
                L" and left it so: the system's error boxes would then be shown or hidden "
                L"differently for the host");
    }
    // This flag is not compared with own: whenever it is true, it is reported.
    if (now.crashFilterReplaced) {
        Add(changes, StateKind::kExceptionFilter,
            L"Replaced the process's unhandled-exception filter with its own: a host's crash "
            L"handler would no longer see a crash (the scan server put its own back)");
    }
    // Only a console that appeared is reported; one the server had and lost is not.
    if (now.console && !own.console) {
        Add(changes, StateKind::kConsole, L"Opened a console (AllocConsole) and left it open");
    }
    // All three handles share one warning, so the break stops any second one.
    for (int i = 0; i < 3; ++i) {
        if (now.standardHandles[i] != own.standardHandles[i]) {
            Add(changes, StateKind::kStandardHandles,
                L"Changed the process's standard handles and left them so: a host's own "
                L"output would then go elsewhere");
            break;
        }
    }
    // A zero on either side means unknown and gives no warning, and only a finer value counts.
    // Units are 100 ns: 5000 gives 5000/10000 = 0 and 5000/1000 % 10 = 5, so "0.5 ms"; 10000 gives
    // "1.0 ms".
    if (now.timerResolution && own.timerResolution && now.timerResolution < own.timerResolution) {
        Add(changes, StateKind::kTimerResolution,
            L"Raised the system timer's resolution to " + Decimal(now.timerResolution / 10000) +
                L"." + Decimal(now.timerResolution / 1000 % 10) + L" ms" +
                L" (timeBeginPeriod) and left it so: the machine then uses more power");
    }
    if (now.priorityClass != own.priorityClass) {
        Add(changes, StateKind::kPriority,
            L"Changed the process's priority class from " + PriorityName(own.priorityClass) +
                L" to " + PriorityName(now.priorityClass) + L" and left it so");
    }
    if (now.affinity != own.affinity) {
        Add(changes, StateKind::kAffinity,
            L"Changed the process's processor affinity from " + Hex(own.affinity) + L" to " +
                Hex(now.affinity) + L" and left it so: a host would then run on other cores");
    }
}

}  // namespace

// Matches the runtime's name regardless of case. The pointer is into state.locales and lasts only
// while that vector is left unchanged; nullptr means the runtime was not noted.
const RuntimeLocale* FindLocale(const ProcessState& state, const std::wstring& runtime) {
    for (const RuntimeLocale& locale : state.locales) {
        if (_wcsicmp(locale.runtime.c_str(), runtime.c_str()) == 0) {
            return &locale;
        }
    }
    return nullptr;
}

// Phrases come in a fixed order: flush-to-zero (MXCSR bit 15) and denormals-are-zero (bit 6)
// first, each only when turned on, then the SSE masks and rounding, then the x87 masks, rounding
// and precision.
std::wstring FloatingPointWords(const FloatingPointState& own, const FloatingPointState& now) {
    std::wstring words;
    const uint32_t ownSse = own.mxcsr, nowSse = now.mxcsr;
    const bool ftz = (nowSse & 0x8000) && !(ownSse & 0x8000);
    const bool daz = (nowSse & 0x0040) && !(ownSse & 0x0040);
    if (ftz || daz) {
        Join(&words, std::wstring(ftz && daz ? L"flush-to-zero and denormals-are-zero"
                                  : ftz      ? L"flush-to-zero"
                                             : L"denormals-are-zero") +
                         L" on");
    }
    // In MXCSR the masks sit at bits 7-12; in the x87 word they sit at bits 0-5 and the precision
    // at bits 8-9.
    DescribeMasks(ownSse >> 7 & 0x3F, nowSse >> 7 & 0x3F, L"SSE", &words);
    DescribeRounding(ownSse >> 13 & 3, nowSse >> 13 & 3, L"SSE", &words);
    DescribeMasks(own.x87 & 0x3F, now.x87 & 0x3F, L"x87", &words);
    DescribeRounding(own.x87 >> 10 & 3, now.x87 >> 10 & 3, L"x87", &words);
    if ((own.x87 ^ now.x87) & 0x0300) {
        // Indexed by the two-bit precision field; code 1 has no width here, so it is shown as "?".
        static const wchar_t* const kPrecision[] = {L"24", L"?", L"53", L"64"};
        Join(&words, std::wstring(L"x87 precision ") + kPrecision[now.x87 >> 8 & 3] + L" bits");
    }
    // When no phrase applies, for example a mask newly set or flush-to-zero turned off, the two
    // MXCSR values are given in hex.
    if (words.empty()) {
        words = L"control bits " + Hex(own.mxcsr) + L" to " + Hex(now.mxcsr);
    }
    return words;
}

// Compares the two search strings the caller read after putting the rest back. On a difference it
// names any user folders that were added, marks the change as not put back and appends
// wire::kNewServerNextW.
bool CompareDllSearch(const ProcessState& own, const ProcessState& now, StateChange* change) {
    if (now.defaultDllSearch == own.defaultDllSearch && now.userDllFolders == own.userDllFolders) {
        return false;
    }
    std::wstring added = Added(own.userDllFolders, now.userDllFolders);
    *change = {StateKind::kDllSearch,
               L"Changed the process's DLL search (AddDllDirectory or SetDefaultDllDirectories" +
                   (added.empty() ? L"" : L": " + added) +
                   L"), which no host can take back: its DLLs would be loaded from other "
                   L"folders for the next plug-in" +
                   wire::kNewServerNextW,
               false};
    return true;
}

std::vector<StateChange> CompareProcessState(const ProcessState& own, const ProcessState& now) {
    std::vector<StateChange> changes;
    CompareLocales(own, now, &changes);
    // Only the control bits are compared, so sticky status flags alone add no warning.
    if (FloatingPointChanged(own.floatingPoint, now.floatingPoint)) {
        Add(&changes, StateKind::kFloatingPoint,
            L"Changed the thread's floating-point state (" +
                FloatingPointWords(own.floatingPoint, now.floatingPoint) +
                L") and left it so: the host's and other plug-ins' arithmetic on that thread "
                L"would then give other results or trap");
    }
    CompareSearch(own, now, &changes);
    CompareProcess(own, now, &changes);
    return changes;
}
