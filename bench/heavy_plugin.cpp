// A plug-in with the make-up of a real one, for throughput figures: a few MB
// of read-only data, a table of pointers into it with a base relocation per
// pointer (linked at the exe's own base, so the loader must apply every one),
// imports from the system DLLs real plug-ins use (COM, sockets, dialogs,
// shell, common controls, OpenGL, multimedia), and what a plug-in framework
// does when an effect is made: wavetables built, a hidden message window,
// and a timer thread that posts to it until the effect closes.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <mmsystem.h>
#include <objbase.h>
#include <shlobj.h>
#include <winsock2.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "bench/stereo_effect.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

constexpr size_t kBlobBytes = size_t(4) << 20;
constexpr size_t kPointers = 160000;
constexpr int kWavetables = 24;
constexpr int kWavetableSamples = 4096;

// Samples, pictures and presets a plug-in carries: the pages are in the file.
const unsigned char g_blob[kBlobBytes] = {1};

constexpr std::array<const unsigned char*, kPointers> PointersIntoBlob() {
    std::array<const unsigned char*, kPointers> pointers{};
    for (size_t i = 0; i < kPointers; ++i) {
        pointers[i] = g_blob + (i * 4099) % kBlobBytes;
    }
    return pointers;
}

constexpr std::array<const unsigned char*, kPointers> g_pointers = PointersIntoBlob();

constexpr DWORD kTimerTickMs = 5;
constexpr wchar_t kWindowClass[] = L"HeavyPluginMessages";

AEffect g_effect;
float* g_wavetables = nullptr;
volatile size_t g_pick = 12345;
HWND g_messages = nullptr;
HANDLE g_stopTimer = nullptr;
HANDLE g_timer = nullptr;

HINSTANCE ThisModule() {
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

DWORD WINAPI TimerThread(void*) {
    while (WaitForSingleObject(g_stopTimer, kTimerTickMs) == WAIT_TIMEOUT) {
        PostMessageW(g_messages, WM_USER, 0, 0);
    }
    return 0;
}

void StartFramework() {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = ThisModule();
    windowClass.lpszClassName = kWindowClass;
    RegisterClassW(&windowClass);
    g_messages = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 windowClass.hInstance, nullptr);
    g_stopTimer = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_timer = CreateThread(nullptr, 0, TimerThread, nullptr, 0, nullptr);
}

void StopFramework() {
    SetEvent(g_stopTimer);
    WaitForSingleObject(g_timer, INFINITE);
    CloseHandle(g_timer);
    CloseHandle(g_stopTimer);
    DestroyWindow(g_messages);
    UnregisterClassW(kWindowClass, ThisModule());
}

// Each import is called only on an opcode no host sends: what matters here
// is that the loader must find and bind every one of them.
VstIntPtr UseImports(void* ptr) {
    WSADATA sockets;
    WSAStartup(MAKEWORD(2, 2), &sockets);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SysFreeString(SysAllocString(L"x"));
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    wchar_t folder[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, folder);
    OPENFILENAMEW open = {};
    open.lStructSize = sizeof(open);
    GetOpenFileNameW(&open);
    DWORD handle = 0;
    GetFileVersionInfoSizeW(folder, &handle);
    wglCreateContext(static_cast<HDC>(ptr));
    return static_cast<VstIntPtr>(timeGetTime());
}

VstIntPtr __cdecl Dispatcher(AEffect*, int32_t opcode, int32_t, VstIntPtr, void* ptr, float) {
    switch (opcode) {
        case effGetEffectName:
        case effGetVendorString:
        case effGetProductString:
            lstrcpyA(static_cast<char*>(ptr), "Heavy");
            return 1;
        case effGetPlugCategory:
            return 1;
        case effGetVendorVersion:
            return *g_pointers[g_pick % kPointers] + (g_wavetables ? 1 : 0);
        case effClose:
            StopFramework();
            std::free(g_wavetables);
            g_wavetables = nullptr;
            return 0;
        case 0x7e57:
            return UseImports(ptr);
        default:
            return 0;
    }
}

}  // namespace

extern "C" __declspec(dllexport) AEffect* VSTPluginMain(AudioMasterCallback host) {
    host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
    size_t count = size_t(kWavetables) * kWavetableSamples;
    g_wavetables = static_cast<float*>(std::malloc(count * sizeof(float)));
    if (!g_wavetables) {
        return nullptr;
    }
    StartFramework();
    // Band-limited saw tables: each adds the harmonics below its top note.
    for (int table = 0; table < kWavetables; ++table) {
        int harmonics = 1 + table * 2;
        float* samples = g_wavetables + size_t(table) * kWavetableSamples;
        for (int i = 0; i < kWavetableSamples; ++i) {
            double phase = 6.283185307179586 * i / kWavetableSamples;
            double sum = 0;
            for (int h = 1; h <= harmonics; ++h) {
                sum += std::sin(phase * h) / h;
            }
            samples[i] = static_cast<float>(sum);
        }
    }
    return StereoEffect(&g_effect, Dispatcher, 0x48657679);
}
