/*
 * Runs a prepared instance through 50 blocks of noise while the plug-in's hooked imports are
 * watched. It then turns what the watch saw into at most one warning per kind of forbidden call,
 * plus a closing note. Each block's output is cleared before the call. The block is numbered from
 * 1 for the watch and labelled with that number, so a crash names its block. The watch is built
 * only after preparing and lives until the function returns.
 */
#include "probe/check/realtime_test.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/check/deep_test_support.h"
#include "probe/check/realtime_watch.h"
#include "probe/check/signal_check.h"

namespace {

constexpr int32_t kRate = 48000;
// 480 frames at 48000 Hz make a 10 ms block.
constexpr int kFrames = 480;
constexpr int kBlocks = 50;  // half a second of a host's 10 ms blocks

const wchar_t* KindWords(RealtimeKind kind) {
    switch (kind) {
        case RealtimeKind::kAllocation:
            return L"allocated or freed memory";
        case RealtimeKind::kWait:
            return L"waited or took a lock";
        case RealtimeKind::kFile:
            return L"reached for a file or the registry";
        case RealtimeKind::kMessage:
            return L"sent a window message";
    }
    // Reached only for a value outside the four kinds.
    return L"";
}

const char* BlockCall(int block) {
    // One buffer serves every call, and each label overwrites the last, so a label holds only
    // until the next block.
    static char text[64];
    snprintf(text, sizeof(text), "realtime: process (block %d)", block);
    return text;
}

}  // namespace

void TestRealtime(const CheckPlan& plan, void* library, OpenTestedInstance open, void* context) {
    CCheckStep step("realtime");
    std::unique_ptr<CTestedInstance> instance = OpenForTest(open, context, &step);
    if (!instance) {
        return;
    }
    const std::unique_ptr<TestChannels> channels =
        PrepareWithChannels(instance.get(), kRate, kFrames, &step);
    if (!channels) {
        return;
    }
    CGuardedChannels& inputs = channels->inputs;
    CGuardedChannels& outputs = channels->outputs;
    // Or-ing in 1 keeps the xorshift state nonzero, and the silence fills below leave it
    // unchanged.
    uint32_t noise = plan.seed | 1;
    // Hooked only now: making and preparing it may allocate as it likes.
    CRealtimeWatch watch(static_cast<HMODULE>(library));
    AnnounceCheckCall("realtime: process");
    for (int block = 1; block <= kBlocks; ++block) {
        float** in = inputs.Place(kFrames);
        float** out = outputs.Place(kFrames);
        FillSignal(TestSignal::kNoise, in, inputs.Count(), kFrames, &noise);
        FillSignal(TestSignal::kSilence, out, outputs.Count(), kFrames, &noise);
        watch.BeginBlock(block);
        instance->Process(in, out, kFrames, BlockCall(block));
        watch.EndBlock();
    }
    const std::vector<RealtimeCall> calls = watch.Calls();
    const RealtimeKind kinds[] = {RealtimeKind::kAllocation, RealtimeKind::kWait,
                                  RealtimeKind::kFile, RealtimeKind::kMessage};
    for (RealtimeKind kind : kinds) {
        // Calls lists imports in the order they were first made, so this is the earliest call of
        // the kind.
        const auto first = std::find_if(calls.begin(), calls.end(),
                                        [&](const RealtimeCall& c) { return c.kind == kind; });
        if (first == calls.end()) {
            continue;
        }
        int blocks = 0, times = 0;
        for (const RealtimeCall& c : calls) {
            if (c.kind == kind) {
                // The blocks figure is the most blocks any single import of this kind was made in.
                blocks = std::max(blocks, c.blocks);
                // Only calls whose first block is that same block add their counts, since a call
                // first made later cannot have been made in it.
                times += c.block == first->block ? c.count : 0;
            }
        }
        CheckWarning(
            Format(L"process %s %i time%s in block %i, the first through %S from %S, "
                   L"and did so in %i of %i blocks: on a host's audio thread that can "
                   L"wait on the system, and the sound drops out",
                   KindWords(kind), times, times == 1 ? L"" : L"s", first->block, first->call,
                   first->from, blocks, kBlocks));
    }
    step.Note(Format(
        L"%i blocks watched through %i hooked imports for allocation, waits and "
        L"locks, files and the registry, and window messages: %s",
        kBlocks, watch.Hooked(), calls.empty() ? L"none made" : L"some made, see the warnings"));
}
