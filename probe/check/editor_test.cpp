/*
 * Runs the "editor-use" test on one instance and one frame window. The editor is opened, given
 * rounds of messages and idle calls, and closed, twice. It is then opened and asked to grow,
 * opened while a second thread processes audio, and opened once more after a switch-off.
 * OpenAndIdle does each opening and decides between skip and fail, and Close pairs with it. Audio
 * carries the instance, channels, stop flag and block count between the test and its audio thread.
 * Every return after the frame is made destroys it.
 */
#include "probe/check/editor_test.h"

#include <windows.h>

#include <atomic>

#include "channel/message_pump.h"
#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/check/deep_test_support.h"
#include "probe/check/editor_frame.h"
#include "probe/check/signal_check.h"
#include "probe/plugin_call.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int kFrames = 480;
// At 10 × 10 ms, an open editor gets roughly 100 ms of messages and idle calls before it is
// closed.
constexpr int kIdles = 10;  // rounds of messages an open editor gets
constexpr DWORD kIdleMs = 10;
// How long the test waits for the audio thread to leave its loop before it counts the thread as
// stuck.
constexpr DWORD kAudioStopMs = 5000;
constexpr int kGrowWidth = 40;
constexpr int kGrowHeight = 30;

// Opened and given its rounds of messages; false with the step failed (or
// skipped, the first time, when it has no editor it can show in a window).
bool OpenAndIdle(CTestedInstance* instance, HWND frame, const wchar_t* when, CCheckStep* step,
                 int* width = nullptr, int* height = nullptr) {
    // The instance sets none when it has no editor that can show in a window, which turns a
    // refusal into a skip.
    int w = 0, h = 0;
    bool none = false;
    CCountedStringW why;
    AnnounceCheckCall("editor-use: open");
    if (!instance->OpenEditor(frame, &w, &h, &none, &why)) {
        if (none) {
            step->Skip(why.IsEmpty() ? Format(L"it has no editor") : why);
        } else {
            step->Fail(
                Format(L"Its editor did not open %s: %s", when, why.Get() ? why.Get() : L""));
        }
        return false;
    }
    FitEditorFrame(frame, w, h);
    for (int i = 0; i < kIdles; ++i) {
        CallPlugin("editor-use: its window's messages", [] { PumpMessages(); });
        instance->IdleEditor();
        Sleep(kIdleMs);
    }
    // Sizes are passed back only when asked for. The resize opening passes none and reuses the
    // size from the first two openings.
    if (width) {
        *width = w;
        *height = h;
    }
    return true;
}

void Close(CTestedInstance* instance) {
    AnnounceCheckCall("editor-use: close");
    instance->CloseEditor();
    CallPlugin("editor-use: its window's messages", [] { PumpMessages(); });
}

// Audio on a thread of its own, as a host's, until told to stop.
struct Audio {
    CTestedInstance* instance;
    TestChannels* channels;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
};

void ProcessUntilStopped(void* context) {
    auto* audio = static_cast<Audio*>(context);
    // A fixed seed, not plan.seed. This thread's output is never inspected, only its blocks
    // counted.
    uint32_t noise = 1;
    // stop is checked before each block, so the thread leaves within one Process call of being
    // told.
    while (!audio->stop.load()) {
        float** in = audio->channels->inputs.Place(kFrames);
        float** out = audio->channels->outputs.Place(kFrames);
        FillSignal(TestSignal::kNoise, in, audio->channels->inputs.Count(), kFrames, &noise);
        audio->instance->Process(in, out, kFrames, "editor-use: process (on the audio thread)");
        audio->blocks.fetch_add(1);
    }
}

DWORD WINAPI AudioThread(void* context) {
    CallWithCrashGuard(ProcessUntilStopped, context);
    return 0;
}

}  // namespace

void TestEditorUse(const CheckPlan&, OpenTestedInstance open, void* context) {
    CCheckStep step("editor-use");
    std::unique_ptr<CTestedInstance> instance = OpenForTest(open, context, &step);
    if (!instance) {
        return;
    }
    HWND frame = CreateEditorFrame();
    if (!frame) {
        step.Fail(Format(L"No window for the editor, err=%lu", GetLastError()));
        return;
    }
    int width = 0, height = 0;
    // Twice in a row, as a person opens and closes it.
    for (const wchar_t* when : {L"the first time", L"a second time"}) {
        if (!OpenAndIdle(instance.get(), frame, when, &step, &width, &height)) {
            DestroyWindow(frame);
            return;
        }
        Close(instance.get());
    }
    // Larger, where it says it can be.
    CCountedStringW resized = Format(L"; it cannot be resized");
    if (OpenAndIdle(instance.get(), frame, L"to be resized", &step)) {
        int tookWidth = 0, tookHeight = 0;
        AnnounceCheckCall("editor-use: resize");
        // Asks for 40 × 30 more than the size the earlier openings reported. Only Spoken::kYes
        // counts, and the frame is then fitted to the size the editor took, which may differ from
        // the size asked.
        if (instance->ResizeEditor(width + kGrowWidth, height + kGrowHeight, &tookWidth,
                                   &tookHeight) == CTestedInstance::Spoken::kYes) {
            FitEditorFrame(frame, tookWidth, tookHeight);
            CallPlugin("editor-use: its window's messages", [] { PumpMessages(); });
            resized = Format(L"; resized from %ix%i to %ix%i (asked %ix%i)", width, height,
                             tookWidth, tookHeight, width + kGrowWidth, height + kGrowHeight);
        }
        Close(instance.get());
    } else {
        DestroyWindow(frame);
        return;
    }
    // While its audio runs on another thread.
    const std::unique_ptr<TestChannels> channels =
        PrepareWithChannels(instance.get(), kRate, kFrames, &step);
    if (!channels) {
        DestroyWindow(frame);
        return;
    }
    Audio audio{instance.get(), channels.get()};
    // A null thread is not waited on. The editor is still opened, and blocks stays 0.
    HANDLE thread = CreateThread(nullptr, 0, AudioThread, &audio, 0, nullptr);
    const bool opened =
        OpenAndIdle(instance.get(), frame, L"while its audio ran on another thread", &step);
    if (opened) {
        Close(instance.get());
    }
    // Set even when the opening failed, so the thread is always told to stop.
    audio.stop = true;
    if (thread && WaitForSingleObject(thread, kAudioStopMs) == WAIT_TIMEOUT) {
        instance.release();  // its audio thread is stuck inside it
        DestroyWindow(frame);
        step.Fail(
            Format(L"Its processing on another thread did not return within %lu s while "
                   L"its editor opened and closed: a deadlock between its window and its "
                   L"audio",
                   kAudioStopMs / 1000));
        return;
    }
    if (thread) {
        CloseHandle(thread);
    }
    // Switched off, as a host's editor stays open while playback stops.
    if (opened) {
        AnnounceCheckCall("editor-use: switch off");
        instance->SwitchOff();
        if (OpenAndIdle(instance.get(), frame, L"once it was switched off", &step)) {
            Close(instance.get());
            step.Note(
                Format(L"opened and closed twice, while %i blocks were processed on another "
                       L"thread and once switched off%s",
                       audio.blocks.load(), resized.Get()));
        }
    }
    DestroyWindow(frame);
}
