// What a plug-in left changed in the process, told in words from plain
// snapshots; and the server's own texts, written the same whatever locale
// a plug-in set in the C runtime we share with it.
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

#include "foundation/text.h"
#include "probe/process_state.h"
#include "protocol/wire.h"
#include "test_support.h"

namespace {

// The baseline snapshot every case compares against: the C locale with a decimal point in
// msvcrt.dll, the en-US thread locale, priority class 0x20, which the priority case's words call
// normal, affinity 3, and one standard handle set. Each case changes one field of a copy.
ProcessState OwnState() {
    ProcessState own;
    own.locales = {{L"msvcrt.dll", L"C", L"."}};
    own.threadLocale = 0x409;
    own.threadLocaleName = L"en-US";
    own.floatingPoint = {0x027F, 0x1F80};
    own.currentDirectory = L"C:\\Host";
    own.path = L"C:\\windows\\system32;C:\\windows";
    own.defaultDllSearch = L"C:\\Host;C:\\windows\\system32";
    own.userDllFolders = L"";
    own.errorMode = 1;
    own.standardHandles[1] = 0x40;
    own.timerResolution = 156250;
    own.priorityClass = 0x20;
    own.affinity = 3;
    return own;
}

// Each case edits one field and must yield exactly one change, of the named kind, marked as one
// that can be put back, whose words contain the expected text.
TEST(ProcessState, EachChangeIsNamedInWords) {
    struct Case {
        const char* name;
        std::function<void(ProcessState*)> change;
        StateKind kind;
        const wchar_t* words;
    } cases[] = {
        {"msvcrt locale",
         [](ProcessState* s) {
             // A comma separator brings in the warning about a host's numbers; the decimal-point
             // case below gets the text-conversion warning instead.
             s->locales[0] = {L"msvcrt.dll", L"German_Germany.1252", L","};
         },
         StateKind::kLocale,
         L"Changed the process's locale to German_Germany.1252 (msvcrt.dll) and left it so: a "
         L"host's numbers would then be written with a decimal comma"},
        {"a runtime loaded later, not in C",
         [](ProcessState* s) {
             // The baseline has no ucrtbase.dll entry, yet a runtime that appears later with a
             // locale other than C is still reported.
             s->locales.push_back({L"ucrtbase.dll", L"French_France.1252", L","});
         },
         StateKind::kLocale, L"to French_France.1252 (ucrtbase.dll)"},
        {"a locale with a decimal point",
         [](ProcessState* s) {
             s->locales[0] = {L"msvcrt.dll", L"English_UK.1252", L"."};
         },
         StateKind::kLocale, L"a host's texts would then be converted by its rules"},
        {"thread locale",
         [](ProcessState* s) { s->threadLocale = 0x407, s->threadLocaleName = L"de-DE"; },
         StateKind::kThreadLocale, L"Changed the thread's locale to de-DE (SetThreadLocale)"},
        {"flush to zero and an unmasked exception",
         [](ProcessState* s) { s->floatingPoint.mxcsr = (0x1F80 | 0x8040) & ~0x0200u; },
         StateKind::kFloatingPoint,
         L"(flush-to-zero and denormals-are-zero on, SSE divide-by-zero exceptions unmasked)"},
        {"x87 precision and rounding", [](ProcessState* s) { s->floatingPoint.x87 = 0x0C7F; },
         StateKind::kFloatingPoint, L"x87 rounding toward zero, x87 precision 24 bits"},
        {"current directory", [](ProcessState* s) { s->currentDirectory = L"C:\\windows"; },
         StateKind::kCurrentDirectory, L"Changed the current directory to C:\\windows"},
        {"DLL directory", [](ProcessState* s) { s->dllDirectory = L"C:\\Tools"; },
         StateKind::kDllDirectory, L"(SetDllDirectory) to C:\\Tools"},
        {"PATH", [](ProcessState* s) { s->path += L";C:\\PluginTools"; }, StateKind::kPath,
         L"Changed PATH and left it so (added C:\\PluginTools)"},
        {"error mode", [](ProcessState* s) { s->errorMode = 0x8003; }, StateKind::kErrorMode,
         L"(SetErrorMode) from 0x1 to 0x8003"},
        {"exception filter", [](ProcessState* s) { s->crashFilterReplaced = true; },
         StateKind::kExceptionFilter, L"Replaced the process's unhandled-exception filter"},
        {"console", [](ProcessState* s) { s->console = true; }, StateKind::kConsole,
         L"Opened a console (AllocConsole)"},
        {"standard handles", [](ProcessState* s) { s->standardHandles[1] = 0x88; },
         StateKind::kStandardHandles, L"Changed the process's standard handles"},
        {"timer", [](ProcessState* s) { s->timerResolution = 10000; }, StateKind::kTimerResolution,
         L"resolution to 1.0 ms (timeBeginPeriod)"},
        {"priority", [](ProcessState* s) { s->priorityClass = 0x4000; }, StateKind::kPriority,
         L"priority class from normal to below normal"},
        {"affinity", [](ProcessState* s) { s->affinity = 1; }, StateKind::kAffinity,
         L"affinity from 0x3 to 0x1"},
    };
    const ProcessState own = OwnState();
    // A snapshot compared with itself yields nothing, so any change found below comes from the
    // case's edit.
    EXPECT_TRUE(CompareProcessState(own, own).empty()) << "the server's own state";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessState now = own;
        c.change(&now);
        std::vector<StateChange> changes = CompareProcessState(own, now);
        // ASSERT, so changes[0] below is never read from an empty vector.
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].kind, c.kind);
        EXPECT_TRUE(changes[0].putBack);
        EXPECT_NE(changes[0].words.find(c.words), std::wstring::npos) << Utf8(changes[0].words);
        StateChange search;
        // None of these edits touches userDllFolders, and CompareDllSearch reports none of them,
        // not even the SetDllDirectory case that CompareProcessState reports.
        EXPECT_FALSE(CompareDllSearch(own, now, &search));
    }
}

// Sticky status flags are what ordinary arithmetic sets: no change.
TEST(ProcessState, FloatingPointStatusFlagsAreNoChange) {
    // Setting the low 0x3F bits of the SSE word is no change; clearing the lowest bit of the x87
    // word is one.
    FloatingPointState own = {0x027F, 0x1F80};
    FloatingPointState flagged = {0x027F, 0x1F80 | 0x3F};
    EXPECT_FALSE(FloatingPointChanged(own, flagged));
    EXPECT_TRUE(FloatingPointChanged(own, {0x027E, 0x1F80}));
}

// Folders added to the DLL search cannot be taken back: the words say a new
// server takes the next plug-in, which is what the host acts on.
TEST(ProcessState, AddedDllFoldersAskForANewServer) {
    const ProcessState own = OwnState();
    ProcessState now = own;
    now.userDllFolders = L"C:\\windows\\temp";
    StateChange change;
    // Added folders are reported by CompareDllSearch alone; putBack is false, and the words end
    // with wire::kNewServerNextW, so a reader can find the mark in the last characters.
    ASSERT_TRUE(CompareDllSearch(own, now, &change));
    EXPECT_EQ(change.kind, StateKind::kDllSearch);
    EXPECT_FALSE(change.putBack);
    EXPECT_NE(
        change.words.find(L"(AddDllDirectory or SetDefaultDllDirectories: C:\\windows\\temp)"),
        std::wstring::npos)
        << Utf8(change.words);
    const std::wstring mark = wire::kNewServerNextW;
    EXPECT_EQ(change.words.substr(change.words.size() - mark.size()), mark);
}

// A plug-in built with MinGW shares msvcrt.dll, and its locale, with us.
TEST(ProcessState, OurTextsIgnoreTheRuntimesLocale) {
    // ASSERT ends the test when the German locale cannot be set, since the check would then prove
    // nothing.
    ASSERT_NE(setlocale(LC_ALL, "German"), nullptr) << "the German locale is there to set";
    // Under German rules the C runtime would write a decimal comma and convert the narrow %S
    // argument by its code page; the expected text keeps the point and turns the byte into U+00E4.
    CCountedStringW text = Format(L"%.4f|%S|%.0f dB", 0.0012, "\xE4", -6.0);
    // The locale is put back before any expectation, so later tests run in the C locale whatever
    // the result.
    setlocale(LC_ALL, "C");
    EXPECT_STREQ(text.Get(), L"0.0012|\x00E4|-6 dB");
}

}  // namespace
