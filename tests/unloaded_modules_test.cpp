// The unloaded-module list's plain logic: the loader's trace read from its
// bytes, the ring of libraries the server freed, and the two merged.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crash/unloaded_modules.h"
#include "foundation/text.h"
#include "test_support.h"

namespace {

// Expected description of one unloaded module, compared as text through Show rather than field by
// field.
struct Module {
    ULONG64 base;
    ULONG size;
    ULONG stamp;
    std::wstring name;
};

UnloadedModule Make(const Module& m) {
    UnloadedModule module;
    module.base = m.base;
    module.size = m.size;
    module.timeDateStamp = m.stamp;
    // The checksum is derived from the stamp, so the cases need not give one.
    module.checkSum = m.stamp ^ 0x5A5A;
    // The length is passed with the name; Described later checks nameChars and the terminator
    // after it.
    SetUnloadedName(&module, m.name.c_str(), m.name.size());
    return module;
}

// Turns the first count output records back into Modules; each name must be terminated right after
// its nameChars characters.
std::vector<Module> Described(const UnloadedModule* modules, ULONG count) {
    std::vector<Module> out;
    for (ULONG i = 0; i < count; ++i) {
        out.push_back({modules[i].base, modules[i].size, modules[i].timeDateStamp,
                       std::wstring(modules[i].name, modules[i].nameChars)});
        EXPECT_EQ(modules[i].name[modules[i].nameChars], L'\0');
    }
    return out;
}

std::string Show(const std::vector<Module>& modules) {
    std::string text;
    for (const Module& m : modules) {
        // Renders base, +size, stamp and name in hex, one entry per module, so a failed EXPECT_EQ
        // shows both whole lists at once.
        text += Utf8(Format(L"%I64x+%x %x %s; ", m.base, m.size, m.stamp, m.name.c_str()).Get());
    }
    return text;
}

struct TraceEntry {
    ULONG_PTR base;
    SIZE_T size;
    ULONG sequence;
    ULONG stamp;
    std::wstring name;  // written without a terminator when it fills the field
};

// Trace elements as the loader lays them out, each elementSize bytes.
std::vector<BYTE> TraceBytes(const std::vector<TraceEntry>& entries, ULONG elementSize) {
    // When elementSize is larger than the head, 0xCD fills the bytes past each head, standing for
    // the fields of a longer element that the reader must step over.
    std::vector<BYTE> bytes(entries.size() * elementSize, 0xCD);
    for (size_t i = 0; i < entries.size(); ++i) {
        UnloadTraceHead head = {};
        head.base = entries[i].base;
        head.size = entries[i].size;
        head.sequence = entries[i].sequence;
        head.timeDateStamp = entries[i].stamp;
        head.checkSum = entries[i].stamp ^ 0x5A5A;
        // At most 32 characters are copied, with no terminator: a 32-character name fills the
        // field, and shorter ones end in the zeros of the cleared head.
        memcpy(head.name, entries[i].name.c_str(),
               std::min<size_t>(entries[i].name.size(), 32) * sizeof(wchar_t));
        memcpy(bytes.data() + i * elementSize, &head, sizeof(head));
    }
    return bytes;
}

// k31 is 31 characters long and k32 is 32, so k32 exactly fills a trace entry's name field.
const std::wstring k31 = L"A Plug-in With A Long Name .dll";  // 31: the loader's most
const std::wstring k32 = L"A Plug-in With A Longer Name.dll";

TEST(UnloadedModules, TheLoadersTraceIsReadNewestFirst) {
    struct Case {
        const char* what;
        std::vector<TraceEntry> entries;
        ULONG elementSize;
        ULONG room;
        std::vector<Module> expected;
    } cases[] = {
        {"empty slots are skipped",
         {{0, 0, 0, 0, L""}, {0x10000, 0x2000, 0, 7, L"a.dll"}},
         sizeof(UnloadTraceHead),
         8,
         {{0x10000, 0x2000, 7, L"a.dll"}}},
        {"a ring that wrapped: the highest sequence first",
         {{0x30000, 0x1000, 64, 3, L"c.dll"},
          {0x10000, 0x1000, 1, 1, L"a.dll"},
          {0x20000, 0x1000, 2, 2, L"b.dll"}},
         sizeof(UnloadTraceHead),
         8,
         {{0x30000, 0x1000, 3, L"c.dll"},
          {0x20000, 0x1000, 2, L"b.dll"},
          {0x10000, 0x1000, 1, L"a.dll"}}},
        {"a newer system's longer elements",
         {{0x10000, 0x1000, 0, 1, L"a.dll"}, {0x20000, 0x1000, 1, 2, L"b.dll"}},
         sizeof(UnloadTraceHead) + 8,
         8,
         {{0x20000, 0x1000, 2, L"b.dll"}, {0x10000, 0x1000, 1, L"a.dll"}}},
        {"a name filling its field has no terminator",
         {{0x10000, 0x1000, 0, 1, k32}},
         sizeof(UnloadTraceHead),
         8,
         {{0x10000, 0x1000, 1, k32}}},
        {"no more than the room, the newest kept",
         {{0x10000, 0x1000, 5, 1, L"a.dll"}, {0x20000, 0x1000, 9, 2, L"b.dll"}},
         sizeof(UnloadTraceHead),
         1,
         {{0x20000, 0x1000, 2, L"b.dll"}}},
        {"elements too small to be the trace's",
         {{0x10000, 0x1000, 0, 1, L"a.dll"}},
         sizeof(UnloadTraceHead) - 4,
         8,
         {}},
    };
    // Worked cases: the all-zero entry is skipped; sequences 64, 1, 2 come out as 64, 2, 1; room 1
    // keeps only sequence 9 of 5 and 9; and elements smaller than the head give no records.
    for (const Case& c : cases) {
        const std::vector<BYTE> bytes = TraceBytes(c.entries, c.elementSize);
        // Eight records cover any room used here, and the returned count says how many were
        // filled.
        std::vector<UnloadedModule> out(8);
        const ULONG count = ReadUnloadTrace(
            bytes.data(), c.elementSize, static_cast<ULONG>(c.entries.size()), out.data(), c.room);
        EXPECT_EQ(Show(Described(out.data(), count)), Show(c.expected)) << c.what;
    }
}

// The loader's entries take our whole paths where they name the same image;
// our records it lacks follow; an entry met twice is written once.
TEST(UnloadedModules, TraceAndRecordsMergeIntoOneList) {
    // effect and effectPath share base, size and stamp. Only the name differs, and the trace's
    // lower-case bare name still matches the last part of the path despite its capital E.
    const Module effect = {0x180000000, 0x40000, 0x61000000, L"effect.dll"};
    const Module effectPath = {0x180000000, 0x40000, 0x61000000, L"Z:\\vst\\Effect.dll"};
    const Module glitchPath = {0x180000000, 0x40000, 0x61000000, L"Z:\\vst\\Glitch.dll"};
    const Module other = {0x7FF00000, 0x9000, 0x5000, L"helper.dll"};
    const Module cut = {0x190000000, 0x8000, 0x62000000, k31};
    // The path's file name is k31 followed by ll, 33 characters, of which the trace holds the
    // first 31.
    const Module cutPath = {0x190000000, 0x8000, 0x62000000, L"C:\\x\\" + k31 + L"ll"};
    // Same name, size and stamp as effectPath, but at another base.
    const Module movedPath = {0x1A0000000, 0x40000, 0x61000000, L"Z:\\vst\\Effect.dll"};
    struct Case {
        const char* what;
        std::vector<Module> traced, recorded, expected;
    } cases[] = {
        {"no trace: our records as they are",
         {},
         {glitchPath, effectPath},
         {glitchPath, effectPath}},
        {"no records: the trace as it is", {effect, other}, {}, {effect, other}},
        {"the trace's name replaced by our path",
         {other, effect},
         {effectPath},
         {other, effectPath}},
        {"a copy at the same place with another name keeps the trace's",
         {effect},
         {glitchPath},
         {effect, glitchPath}},
        {"a name the loader cut to 31 characters still matches", {cut}, {cutPath}, {cutPath}},
        {"another base is another image", {effect}, {movedPath}, {effect, movedPath}},
        {"the same library unloaded again and again, written once",
         {effect, effect, effect},
         {effectPath, effectPath},
         {effectPath}},
    };
    for (const Case& c : cases) {
        std::vector<UnloadedModule> traced, recorded;
        for (const Module& m : c.traced) {
            traced.push_back(Make(m));
        }
        for (const Module& m : c.recorded) {
            recorded.push_back(Make(m));
        }
        // One slot more than both inputs together, so room never limits the merged result.
        std::vector<UnloadedModule> out(traced.size() + recorded.size() + 1);
        const ULONG count = MergeUnloaded(traced.data(), static_cast<ULONG>(traced.size()),
                                          recorded.data(), static_cast<ULONG>(recorded.size()),
                                          out.data(), static_cast<ULONG>(out.size()));
        EXPECT_EQ(Show(Described(out.data(), count)), Show(c.expected)) << c.what;
    }
}

// The ring holds the last kSlots records, newest first; a record taken back
// is gone unless its slot was taken since; a path too long keeps its end.
TEST(UnloadedModules, TheRingKeepsTheNewestRecords) {
    static CUnloadedRing ring;  // 32 KB: not on the test's stack
    std::vector<UnloadedModule> out(CUnloadedRing::kSlots + 1);
    EXPECT_EQ(ring.Read(out.data(), static_cast<ULONG>(out.size())), 0u);

    std::vector<LONG> numbers;
    // Stamps run from 0 to kSlots + 2, so the ring ends up holding stamps 3 to kSlots + 2; the
    // number Record returns is what Withdraw takes.
    for (int i = 0; i < CUnloadedRing::kSlots + 3; ++i) {
        numbers.push_back(ring.Record(Make({0x10000u * (i + 1), 0x1000, ULONG(i), L"p.dll"})));
    }
    ring.Withdraw(numbers[0]);                          // its slot was taken since: no effect
    ring.Withdraw(numbers[CUnloadedRing::kSlots + 1]);  // the one before the newest
    ULONG count = ring.Read(out.data(), static_cast<ULONG>(out.size()));
    // kSlots kept, less the one withdrawn: newest first means stamp kSlots + 2, then kSlots,
    // skipping kSlots + 1, down to 3.
    ASSERT_EQ(count, ULONG(CUnloadedRing::kSlots - 1));
    EXPECT_EQ(out[0].timeDateStamp, ULONG(CUnloadedRing::kSlots + 2));
    EXPECT_EQ(out[1].timeDateStamp, ULONG(CUnloadedRing::kSlots));
    EXPECT_EQ(out[count - 1].timeDateStamp, 3u);
    // A smaller room only shortens the list: exactly two records are written.
    EXPECT_EQ(ring.Read(out.data(), 2), 2u);

    const std::wstring longPath = L"C:\\" + std::wstring(3000, L'd') + L"\\Last.dll";
    UnloadedModule deep = Make({0x10000, 0x1000, 1, longPath});
    // One place is left for the terminator, so the name holds kUnloadedNameRoom - 1 characters,
    // taken from the end of the path.
    EXPECT_EQ(deep.nameChars, kUnloadedNameRoom - 1);
    EXPECT_EQ(std::wstring(deep.name, deep.nameChars),
              longPath.substr(longPath.size() - deep.nameChars));
}

}  // namespace
