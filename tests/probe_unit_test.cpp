/*
 * Table-driven tests of probe helpers that need no plug-in: splitting a scan request into a path
 * and a shell id, measuring and generating test audio blocks, formatting vendor and file versions,
 * the host callback's canDo answers and opcode names, and the SEH guard. Each test loops over a
 * case array and streams the case's input after every expectation, so a failure names its row. The
 * guard test shares g_steps with the guarded functions below and resets it before each call, so
 * each case counts only its own steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "probe/check/signal_check.h"
#include "probe/vst2/effect_probe.h"
#include "probe/vst2/host_callback.h"
#include "probe/scan_request.h"
#include "probe/seh_guard.h"

namespace {

// The request splits at the first '>': "a>b>c" keeps path "a" and reads "b" as 0xB, stopping at
// the second '>'. Hex digits of either case are read up to the first non-digit ("12G4" gives 0x12,
// "zz" or nothing gives 0, "\r" ends it). The path is never trimmed. Digits past eight push the
// oldest out of 32 bits, so "123456789" gives 0x23456789 and "FFFFFFFF" gives -1.
TEST(SplitRequest, PathAndShellIdentifier) {
    struct Case {
        const wchar_t* request;
        const wchar_t* path;
        int32_t id;
    } cases[] = {
        {L"C:\\Plugins\\Shell.dll>1A2b", L"C:\\Plugins\\Shell.dll", 0x1A2B},
        {L"C:\\Plugins\\Plain.dll", L"C:\\Plugins\\Plain.dll", 0},
        {L" spaced .dll ", L" spaced .dll ", 0},
        {L"lib.dll>", L"lib.dll", 0},
        {L"lib.dll>zz", L"lib.dll", 0},
        {L"lib.dll>12G4", L"lib.dll", 0x12},
        {L"lib.dll>123456789", L"lib.dll", 0x23456789},
        {L"lib.dll>FFFFFFFF", L"lib.dll", -1},
        {L"lib.dll>80000001", L"lib.dll", static_cast<int32_t>(0x80000001u)},
        {L"a>b>c", L"a", 0xB},
        {L"lib.dll>1f\r", L"lib.dll", 0x1F},
        {L"", L"", 0},
    };
    for (const Case& c : cases) {
        SplitRequestResult split = SplitRequest(c.request);
        // path.Get() may be null, as for the empty request, so null is compared as an empty
        // string.
        EXPECT_STREQ(split.path.Get() ? split.path.Get() : L"", c.path) << c.request;
        EXPECT_EQ(split.shellId, c.id) << c.request;
    }
}

// What a check reads from a block of output: samples that are no numbers
// counted, the peak of the rest; and the signals it feeds in.
TEST(SignalCheck, MeasuresBlocksAndMakesTheTestSignals) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> left, right;
        int notFinite;
        float peak;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}, 0, 0.0f},
        {{0.25f, -0.75f, 0}, {0.5f, 0, 0}, 0, 0.75f},
        {{nan, 0.5f, 0}, {0, -inf, inf}, 3, 0.5f},
        {{nan, nan, nan}, {nan, nan, nan}, 6, 0.0f},
    };
    for (Case& c : cases) {
        // Two channels of three frames each. NaN and either infinity count as not finite and are
        // left out of the peak, which is the largest magnitude: -0.75 gives 0.75, and a block of
        // only NaN gives peak 0 with all six counted.
        const float* channels[] = {c.left.data(), c.right.data()};
        BlockMeasure measure = MeasureBlock(channels, 2, 3);
        EXPECT_EQ(measure.notFinite, c.notFinite);
        EXPECT_FLOAT_EQ(measure.peak, c.peak);
    }
    // Decibels is 20·log10 of the amplitude, taken in double; zero gives the fixed -999 rather
    // than minus infinity.
    EXPECT_DOUBLE_EQ(Decibels(0.1f), 20.0 * std::log10(double(0.1f)));
    EXPECT_EQ(Decibels(0.0f), -999.0);

    // Both channels start at 9, so any sample FillSignal skipped would show.
    std::vector<float> a(64, 9.0f), b(64, 9.0f);
    float* both[] = {a.data(), b.data()};
    // The seed is passed by pointer, so the noise generator carries its state from call to call.
    uint32_t seed = 1;
    // The impulse is 1 in the first sample and 0 in the other 63, so its peak over both channels
    // is exactly 1.
    FillSignal(TestSignal::kImpulse, both, 2, 64, &seed);
    EXPECT_EQ(a[0], 1.0f);
    EXPECT_EQ(MeasureBlock(both, 2, 64).peak, 1.0f);
    EXPECT_EQ(std::count(a.begin(), a.end(), 0.0f), 63);
    FillSignal(TestSignal::kNoise, both, 2, 64, &seed);
    BlockMeasure noise = MeasureBlock(both, 2, 64);
    // The noise peak lies above 0.1 and at most 0.5, and the two channels differ because each gets
    // its own draw.
    EXPECT_GT(noise.peak, 0.1f);
    EXPECT_LE(noise.peak, 0.5f);
    EXPECT_NE(a, b) << "each channel its own noise";
    FillSignal(TestSignal::kSilence, both, 2, 64, &seed);
    EXPECT_EQ(MeasureBlock(both, 2, 64).peak, 0.0f);
}

TEST(FormatVendorVersion, RangesPlugInsUse) {
    struct Case {
        int32_t version;
        const wchar_t* text;
    } cases[] = {
        {0, nullptr},
        {5, L"5.0.0.0"},
        {-3, L"-3.0.0.0"},
        {9, L"9.0.0.0"},
        {10, L"0.0.1.0"},
        {12, L"0.0.1.2"},
        {1234, L"1.2.3.4"},
        {9999, L"9.9.9.9"},
        {10000, L"1.0.0.0"},
        {12345, L"1.2.3.4"},
        {65535, L"6.5.5.3"},
        {65536, L"1.0.0.0"},
        {0x10203, L"1.2.3.0"},
        {0x64FFFF, L"100.255.255.0"},
        {0x650000, L"0.66.19.136"},
        {10203040, L"1.2.3.40"},
        {INT32_MAX, L"214.74.83.647"},
    };
    for (const Case& c : cases) {
        CCountedStringW text = FormatVendorVersion(c.version);
        if (!c.text) {
            EXPECT_TRUE(text.IsEmpty()) << c.version;
        } else {
            EXPECT_STREQ(text.Get(), c.text) << c.version;
        }
    }
}

TEST(FormatFileVersion, ProductVersionFirstThenFileVersion) {
    struct Case {
        DWORD productMs, productLs, fileMs, fileLs;
        const wchar_t* text;
    } cases[] = {
        {0, 0, 0x00010002, 0x00030004, L"1.2.3.4"},
        {0x00020000, 0, 0x00050006, 0x00070008, L"2.0.0.0"},
        {0, 1, 0x00050006, 0x00070008, L"0.0.0.1"},
        {0xFFFF0001, 0x00020003, 0, 0, L"65535.1.2.3"},
        {0, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        VS_FIXEDFILEINFO info = {};
        info.dwProductVersionMS = c.productMs;
        info.dwProductVersionLS = c.productLs;
        info.dwFileVersionMS = c.fileMs;
        info.dwFileVersionLS = c.fileLs;
        CCountedStringW text = FormatFileVersion(info);
        if (!c.text) {
            EXPECT_EQ(text.Get(), nullptr);
        } else {
            EXPECT_STREQ(text.Get(), c.text);
        }
    }
}

// canDo strings match regardless of case but only whole ("sizeWindo" and "sizeWindowX" fail), and
// the empty string and unlisted names such as "offline" get false. Named opcodes run from 0 to 49
// with 5 unnamed; 50 and -1 give null.
TEST(HostCallback, CanDoListAndOpcodeNames) {
    struct CanDo {
        const char* text;
        bool answer;
    } canDo[] = {
        {"sizeWindow", true},
        {"SendVstEvents", true},
        {"SENDVSTMIDIEVENT", true},
        {"shellCategory", true},
        {"sendVstMidiEventFlagIsRealtime", true},
        {"receiveVstEvents", true},
        {"", false},
        {"sizeWindowX", false},
        {"sizeWindo", false},
        {"offline", false},
    };
    for (const CanDo& c : canDo) {
        EXPECT_EQ(HostCanDo(c.text), c.answer) << c.text;
    }
    EXPECT_STREQ(AudioMasterOpcodeName(0), "audioMasterAutomate");
    EXPECT_STREQ(AudioMasterOpcodeName(37), "audioMasterCanDo");
    EXPECT_STREQ(AudioMasterOpcodeName(49), "audioMasterGetInputSpeakerArrangement");
    EXPECT_EQ(AudioMasterOpcodeName(5), nullptr);
    EXPECT_EQ(AudioMasterOpcodeName(50), nullptr);
    EXPECT_EQ(AudioMasterOpcodeName(-1), nullptr);
}

// Functions run under the guard, in this process.
int g_steps = 0;
void Returns(void*) {
    ++g_steps;
}
// The step is counted before the store through a null volatile pointer faults; volatile keeps the
// store from being dropped.
void Faults(void*) {
    ++g_steps;
    *static_cast<volatile int*>(nullptr) = 1;
}
// When the inner guard handles the raised exception it returns 1 and the outer call returns
// normally, adding 10; 1000 marks any other inner result.
void RaisesThroughNestedGuard(void*) {
    // The inner guard is on a deeper frame: it must get the exception first.
    int32_t inner =
        CallWithSehGuard([](void*) { RaiseException(0xE0000042, 0, 0, nullptr); }, nullptr);
    g_steps += inner == 1 ? 10 : 1000;
}
// The thrown exception is caught inside the guarded function, so the guard sees nothing: the call
// returns 0 with the catch's 100 steps.
void ThrowsAndCatches(void*) {
    try {
        throw std::runtime_error("inside");
    } catch (const std::exception&) {
        g_steps += 100;
    }
}
// The context pointer carries the remaining depth; each level keeps a 64-byte volatile local, so
// the fault happens with real frames between it and the guard.
void FaultsDeep(void* depth) {
    intptr_t left = reinterpret_cast<intptr_t>(depth);
    if (left == 0) {
        Faults(nullptr);
        return;
    }
    volatile char frame[64] = {};
    frame[0] = static_cast<char>(left);
    FaultsDeep(reinterpret_cast<void*>(left - 1));
    g_steps += frame[0] * 0;  // keeps the frame from becoming a tail call
}

TEST(SehGuard, HandlesWhatTheCalledCodeDoesNotAndNothingElse) {
    struct Case {
        const char* what;
        GuardedFunction fn;
        void* context;
        int32_t result;
        int steps;
    } cases[] = {
        {"returns", Returns, nullptr, 0, 1},
        {"faults", Faults, nullptr, 1, 1},
        {"faults ten frames down", FaultsDeep, reinterpret_cast<void*>(10), 1, 1},
        {"handled by a nested guard", RaisesThroughNestedGuard, nullptr, 0, 10},
        {"C++ exception caught inside", ThrowsAndCatches, nullptr, 0, 100},
    };
    for (const Case& c : cases) {
        g_steps = 0;
        // The guard returns 0 when the function returns and 1 when it handled a fault.
        EXPECT_EQ(CallWithSehGuard(c.fn, c.context), c.result) << c.what;
        EXPECT_EQ(g_steps, c.steps) << c.what;
    }
    // Still usable many times over: nothing of a handled fault is left behind.
    for (int i = 0; i < 200; ++i) {
        // ASSERT stops at the first failure instead of reporting all 200.
        ASSERT_EQ(CallWithSehGuard(Faults, nullptr), 1);
    }
}

}  // namespace
