/*
 * Runs the host-contract test. The plug-in is opened under a breach watch and prepared, then
 * processes up to 100 blocks of 480 frames of noise on a thread of ours marked as an audio thread,
 * with a random parameter change every tenth block. Meanwhile the scan thread acts as the host's
 * main thread, pumping window messages and serving main-thread requests every 10 ms. If no block
 * finishes for 5 s, it stops, abandons the instance and fails. Otherwise it switches the plug-in
 * off and reports each recorded breach as a warning.
 */
#include "probe/check/host_contract_test.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <vector>

#include "channel/message_channel.h"
#include "channel/message_pump.h"
#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/check/deep_test_support.h"
#include "probe/check/host_contract.h"
#include "probe/check/signal_check.h"
#include "probe/plugin_call.h"
#include "protocol/wire.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int kFrames = 480;
constexpr int kBlocks = 100;  // a second of a host's 10 ms blocks
constexpr int kChangeEvery = 10;
constexpr DWORD kMainLoopMs = 10;
constexpr DWORD kStallMs = 5000;  // a block that takes this long is stuck

// Audio on a thread of its own, as a host's, with a parameter change now
// and then (a plug-in may tell its host of changes as it takes them).
struct Audio {
    CTestedInstance* instance;
    TestChannels* channels;
    CHostContractWatch* watch;
    uint32_t seed;
    // Set by the main thread on a stall; the loop reads it before each block.
    std::atomic<bool> stop{false};
    // Blocks finished, which the main thread reads to see progress.
    std::atomic<int> blocks{0};
};

const char* BlockCall(int block) {
    // One static buffer, so each block's text replaces the last one.
    static char text[96];
    snprintf(text, sizeof(text), "host-contract: process (on the audio thread, block %d)", block);
    return text;
}

void ProcessBlocks(void* context) {
    auto* audio = static_cast<Audio*>(context);
    CAudioThreadScope scope;
    // The xor with a fixed constant gives this thread its own stream from the plan's seed, and the
    // same seed repeats the same changes.
    std::mt19937 random(audio->seed ^ 0xC0A7u);
    const std::vector<TestedParameter>& parameters = audio->instance->Parameters();
    // Forced odd, so the noise state is never zero, even with seed 0.
    uint32_t noise = audio->seed | 1;
    for (int block = 1; block <= kBlocks && !audio->stop.load(); ++block) {
        // Set before this block's change is queued and processed, so a breach made during its call
        // is charged to this block.
        audio->watch->SetBlock(block);
        // Only blocks 10, 20 and so on up to 100 queue a change, so there are at most ten.
        if (block % kChangeEvery == 0 && !parameters.empty()) {
            const int i = static_cast<int>(random() % parameters.size());
            const TestedParameter& p = parameters[i];
            // One of 1001 evenly spaced points from min to max: with min 0, max 2 and a draw of
            // 250, the value is 0.5.
            const double value = p.min + (p.max - p.min) * (random() % 1001) / 1000.0;
            // A read-only pick is skipped, not redrawn, so that block changes nothing.
            if (!p.readOnly) {
                audio->instance->QueueChanges({{i, static_cast<int>(random() % kFrames), value}});
            }
        }
        // Both sets of channels are placed anew each block, so every channel ends against its
        // guard page.
        float** in = audio->channels->inputs.Place(kFrames);
        float** out = audio->channels->outputs.Place(kFrames);
        FillSignal(TestSignal::kNoise, in, audio->channels->inputs.Count(), kFrames, &noise);
        audio->instance->Process(in, out, kFrames, BlockCall(block));
        audio->blocks.fetch_add(1);
    }
}

DWORD WINAPI AudioThread(void* context) {
    // A fault here is the plug-in's as much as on the scan thread.
    CallWithCrashGuard(ProcessBlocks, context);
    return 0;
}

CCountedStringW BreachWords(const HostContractBreach& breach) {
    const CCountedStringW call = Widen(breach.call);
    const CCountedStringW how = Widen(breach.how);
    const CCountedStringW first = breach.firstBlock > 0
                                      ? Format(L"the first in block %i", breach.firstBlock)
                                      : Format(L"the first before any block");
    // Any how other than the two thread texts came from a wrong-state note, so the state wording
    // is the default.
    const wchar_t* why = L"its format allows that call only while it is deactivated";
    if (strcmp(breach.how, "from the audio thread") == 0) {
        why = L"a host does not take that call while it processes audio";
    } else if (strcmp(breach.how, "from a thread of its own") == 0) {
        why = L"a host takes that call on its main thread only";
    }
    return Format(L"It called %s %s (%i %s, %s): %s", call.Get(), how.Get(), breach.times,
                  breach.times == 1 ? L"time" : L"times", first.Get(), why);
}

}  // namespace

void TestHostContract(const CheckPlan& plan, OpenTestedInstance open, void* context) {
    CCheckStep step("host-contract");
    CHostContractWatch watch;  // from its creation on: a call in its init counts too
    std::unique_ptr<CTestedInstance> instance = OpenForTest(open, context, &step);
    if (!instance) {
        return;
    }
    const std::unique_ptr<TestChannels> channels =
        PrepareWithChannels(instance.get(), kRate, kFrames, &step);
    if (!channels) {
        return;
    }
    Audio audio{instance.get(), channels.get(), &watch, plan.seed};
    AnnounceCheckCall("host-contract: process on an audio thread");
    HANDLE thread = CreateThread(nullptr, 0, AudioThread, &audio, 0, nullptr);
    if (!thread) {
        step.Skip(Format(L"no audio thread could be started (error %lu)", GetLastError()));
        return;
    }
    // Meanwhile this thread is the host's main thread: its window's
    // messages and the calls the plug-in asked to get there.
    int seen = 0;
    DWORD lastProgress = GetTickCount();
    // Each 10 ms wait that times out is one turn of the host's main loop; the loop ends once the
    // audio thread has returned.
    while (WaitForSingleObject(thread, kMainLoopMs) == WAIT_TIMEOUT) {
        CallPlugin("host-contract: its window's messages", [] { PumpMessages(); });
        instance->ServeMainThread();
        // Progress is any change in the finished-block count, and it restarts the stall clock.
        if (audio.blocks.load() != seen) {
            seen = audio.blocks.load();
            lastProgress = GetTickCount();
        } else if (GetTickCount() - lastProgress > kStallMs) {
            audio.stop = true;
            instance.release();  // its audio thread is stuck inside it
            LogWarn(L"Processing on an audio thread never returned%s\n", wire::kNewServerNextW);
            step.Fail(
                Format(L"Its processing on an audio thread did not return within %lu s "
                       L"while the host's main thread served it: a deadlock between "
                       L"its audio and its main thread",
                       kStallMs / 1000));
            return;
        }
    }
    // Reached only after the thread has ended, so the instance is no longer in use on it.
    CloseHandle(thread);
    AnnounceCheckCall("host-contract: switch off");
    // Switched off while the watch still runs, so a call the plug-in makes while being switched
    // off is counted too.
    instance->SwitchOff();
    const std::vector<HostContractBreach> breaches = watch.Breaches();
    for (const HostContractBreach& breach : breaches) {
        CheckWarning(BreachWords(breach));
    }
    step.Note(
        Format(L"%i blocks processed on an audio thread of ours while the scan thread "
               L"served it as a host's main thread; %s",
               audio.blocks.load(),
               breaches.empty() ? L"every call back to the host on a thread and in a state its "
                                  L"format allows"
                                : L"calls back to the host where its format does not allow them"));
}
