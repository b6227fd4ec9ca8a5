/*
 * Turns the two sources of unloaded modules into UnloadedModule lists and joins them.
 * ReadUnloadTrace orders the loader's copied elements by sequence number. CUnloadedRing keeps the
 * last sixteen freed plug-ins, and a stamp on each slot lets a reader without a lock drop
 * half-written slots. MergeUnloaded names each loader entry by a matching record's whole path,
 * then appends the records the trace lacks. Every function works on arrays and fixed-size structs
 * the caller gives and allocates nothing.
 */
#include "crash/unloaded_modules.h"

#include <cstring>

namespace {

// Only A to Z fold, so any other character matches only itself.
wchar_t FoldAscii(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SameTextIgnoringCase(const wchar_t* a, const wchar_t* b, ULONG chars) {
    for (ULONG i = 0; i < chars; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// The file name of a path: what follows its last separator.
const wchar_t* FileNameOf(const UnloadedModule& module, ULONG* chars) {
    ULONG start = module.nameChars;
    // Scans back from the end. A name with no separator yields the whole name, and an empty name
    // yields zero characters.
    while (start > 0 && module.name[start - 1] != L'\\' && module.name[start - 1] != L'/') {
        --start;
    }
    *chars = module.nameChars - start;
    return module.name + start;
}

constexpr ULONG kTraceNameChars = sizeof(UnloadTraceHead::name) / sizeof(wchar_t);

// Whether our record holds the image the loader's entry names. The loader
// keeps 32 characters of a name (31 and a terminator, on some systems 32), so
// a name that long may be the start of ours.
bool SameImage(const UnloadedModule& traced, const UnloadedModule& recorded) {
    if (traced.base != recorded.base || traced.size != recorded.size ||
        traced.timeDateStamp != recorded.timeDateStamp) {
        return false;
    }
    ULONG fileChars = 0;
    const wchar_t* file = FileNameOf(recorded, &fileChars);
    // The loader's copy holds 31 or 32 characters, so a traced name of 31 or more may be a cut
    // one. A recorded file name of 40 characters then matches when its first 31 agree.
    const bool cut = traced.nameChars >= kTraceNameChars - 1;
    return (fileChars == traced.nameChars || (cut && fileChars > traced.nameChars)) &&
           SameTextIgnoringCase(file, traced.name, traced.nameChars);
}

bool SameEntry(const UnloadedModule& a, const UnloadedModule& b) {
    return a.base == b.base && a.size == b.size && a.timeDateStamp == b.timeDateStamp &&
           a.checkSum == b.checkSum && a.nameChars == b.nameChars &&
           memcmp(a.name, b.name, a.nameChars * sizeof(wchar_t)) == 0;
}

// Appends module unless out holds it already.
void AddOnce(const UnloadedModule& module, UnloadedModule* out, ULONG room, ULONG* count) {
    for (ULONG i = 0; i < *count; ++i) {
        if (SameEntry(out[i], module)) {
            return;
        }
    }
    // When out is full, the module is dropped without notice.
    if (*count < room) {
        out[(*count)++] = module;
    }
}

}  // namespace

void SetUnloadedName(UnloadedModule* module, const wchar_t* text, size_t chars) {
    // Keeps the tail. A text of 1500 characters keeps its last 1023, copied from text + 477, so
    // the file name at the end survives.
    const size_t kept = chars < kUnloadedNameRoom - 1 ? chars : kUnloadedNameRoom - 1;
    memcpy(module->name, text + (chars - kept), kept * sizeof(wchar_t));
    module->name[kept] = L'\0';
    module->nameChars = static_cast<ULONG>(kept);
}

LONG CUnloadedRing::Record(const UnloadedModule& module) {
    // Numbers start at 0, and the slot is the number modulo 16, so record 16 reuses record 0's
    // slot.
    const LONG number = InterlockedIncrement(&recorded_) - 1;
    Slot& slot = slots_[number % kSlots];
    // The stamp is cleared before the copy and set to number + 1 after it, so a reader never
    // counts a slot whose copy is under way.
    InterlockedExchange(&slot.number, 0);
    slot.module = module;
    InterlockedExchange(&slot.number, number + 1);
    return number;
}

void CUnloadedRing::Withdraw(LONG number) {
    // Clears the stamp only while it still reads number + 1. Once record number + 16 has taken the
    // slot, its stamp differs and nothing changes.
    InterlockedCompareExchange(&slots_[number % kSlots].number, 0, number + 1);
}

ULONG CUnloadedRing::Read(UnloadedModule* out, ULONG room) const {
    const LONG recorded = recorded_;
    ULONG count = 0;
    // Walks back from the newest number over at most 16 numbers, stopping at 0 or when out is
    // full.
    for (LONG number = recorded - 1; number >= 0 && number >= recorded - kSlots && count < room;
         --number) {
        const Slot& slot = slots_[number % kSlots];
        if (slot.number != number + 1) {
            continue;
        }
        MemoryBarrier();
        out[count] = slot.module;
        MemoryBarrier();
        // A stamp that changed during the copy means a writer took the slot. count is not
        // advanced, so the next slot read overwrites out[count].
        if (slot.number == number + 1) {
            ++count;
        }
    }
    return count;
}

ULONG ReadUnloadTrace(const BYTE* elements, ULONG elementSize, ULONG count, UnloadedModule* out,
                      ULONG room) {
    if (!elements || elementSize < sizeof(UnloadTraceHead)) {
        return 0;
    }
    auto headAt = [&](ULONG i) {
        UnloadTraceHead head;
        // Elements are stepped by the size the system gives and copied out, so their fields are
        // read without relying on alignment.
        memcpy(&head, elements + size_t(i) * elementSize, sizeof(head));
        return head;
    };
    // The ring's order is its sequence numbers': each round takes the newest
    // entry older than the one taken before.
    ULONG found = 0;
    // Starts above every ULONG sequence, so the first round may take any entry. Each later round
    // takes the largest sequence strictly below the last one taken, so two entries with the same
    // sequence yield only one.
    ULONG64 below = ULONG64(1) << 32;
    while (found < room) {
        bool any = false;
        UnloadTraceHead newest = {};
        for (ULONG i = 0; i < count; ++i) {
            const UnloadTraceHead head = headAt(i);
            if (head.base != 0 && head.size != 0 && head.sequence < below &&
                (!any || head.sequence > newest.sequence)) {
                newest = head;
                any = true;
            }
        }
        if (!any) {
            break;
        }
        below = newest.sequence;
        UnloadedModule& module = out[found++];
        module.base = newest.base;
        module.size = static_cast<ULONG>(newest.size);
        module.checkSum = newest.checkSum;
        module.timeDateStamp = newest.timeDateStamp;
        // The loader's name need not be terminated, so at most 32 characters are measured.
        SetUnloadedName(&module, newest.name, wcsnlen(newest.name, kTraceNameChars));
    }
    return found;
}

ULONG MergeUnloaded(const UnloadedModule* traced, ULONG tracedCount, const UnloadedModule* recorded,
                    ULONG recordedCount, UnloadedModule* out, ULONG room) {
    ULONG count = 0;
    for (ULONG t = 0; t < tracedCount; ++t) {
        const UnloadedModule* named = &traced[t];
        // Stops at the first record that holds the same image.
        for (ULONG r = 0; r < recordedCount && named == &traced[t]; ++r) {
            if (SameImage(traced[t], recorded[r])) {
                named = &recorded[r];
            }
        }
        // Base, size, time stamp and check sum stay the loader's; only the name comes from the
        // record.
        UnloadedModule module = traced[t];
        SetUnloadedName(&module, named->name, named->nameChars);
        AddOnce(module, out, room, &count);
    }
    // Records that match no trace entry follow, so when the trace is empty, every record is
    // appended.
    for (ULONG r = 0; r < recordedCount; ++r) {
        bool inTrace = false;
        for (ULONG t = 0; t < tracedCount && !inTrace; ++t) {
            inTrace = SameImage(traced[t], recorded[r]);
        }
        if (!inTrace) {
            AddOnce(recorded[r], out, room, &count);
        }
    }
    return count;
}
