#include "server/scan_hooks.h"

#include <cwchar>
#include <string>

#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/clap/plugin_check.h"
#include "probe/process_restore.h"
#include "probe/scan_request.h"
#include "probe/vst2/effect_check.h"
#include "probe/vst3/component_check.h"
#include "report/scan_result.h"
#include "channel/message_channel.h"
#include "splash/splash_window.h"

namespace {

// The plug-in is done with by now: the error and the report go out in one write.
template <typename Result>
void Answer(bool probed, const Result& result, void (*writeReport)(const Result&)) {
    HoldLinesUntilPrompt();
    if (!probed) {
        LogError(L"%s\n", result.error.Get() ? result.error.Get() : L"");
    }
    writeReport(result);
}

// With the check, the reports go out as soon as the file's plug-ins are
// described (or listed): a crash in the check then still leaves them. Each
// plug-in is checked after them, in order.
void HandleClapRequest(const wchar_t* request, const CheckPlan& plan) {
    ClapFileResult result;
    bool reported = false;
    AfterClapDescribed checkAfter;
    if (plan.check) {
        checkAfter = [&](HMODULE module, const ClapFileResult& described) {
            WriteClapReport(described);
            reported = true;
            CheckClapFileFirstUse(module, described, plan);
        };
    }
    bool probed = ScanClapFile(request, result, checkAfter);
    if (!reported) {
        Answer(probed, result, WriteClapReport);
    }
}

// The same for a VST 3 module: the reports of the classes a request is
// about go out first, then each class is checked.
void HandleModuleRequest(const wchar_t* request, const CheckPlan& plan) {
    ModuleResult result;
    bool reported = false;
    AfterModuleDescribed checkAfter;
    if (plan.check) {
        checkAfter = [&](HMODULE module, const ModuleResult& described) {
            WriteModuleReport(described);
            reported = true;
            CheckModuleFirstUse(module, described, plan);
        };
    }
    bool probed = ScanModule(request, result, checkAfter);
    if (!reported) {
        Answer(probed, result, WriteModuleReport);
    }
}

void HandleEffectRequest(const wchar_t* request, const CheckPlan& plan) {
    ScanResult result;
    // With the check, the report goes out as soon as the plug-in is
    // described: a crash in the check then still leaves the description.
    bool reported = false;
    AfterDescribed checkAfter;
    if (plan.check) {
        checkAfter = [&](HMODULE module, int32_t shellId) {
            WriteReport(result);
            reported = true;
            if (result.category != kCategoryShell) {
                CheckEffectFirstUse(module, shellId, plan);
            }
        };
    }
    bool probed = ScanPlugin(request, result, checkAfter);
    if (!reported) {
        Answer(probed, result, WriteReport);
    }
}

// What the plug-in left changed in the process is put back and named, on the
// plug-in that changed it. A locale changed fails a host's own numbers (as
// the best validators hold), so the first-use check warns of it too.
void PutBackAfterRequest(bool check) {
    for (const StateChange& change : PutBackServerState()) {
        LogWarn(L"%s\n", change.words.c_str());
        if (check && change.kind == StateKind::kLocale) {
            CheckWarning(Format(L"%s", change.words.c_str()));
        }
    }
}

void HandleRequest(const wchar_t* fullRequest) {
    NoteServerState();
    std::wstring plain;
    const CheckPlan plan = TakeCheckPlan(fullRequest, &plain);
    const wchar_t* request = plain.c_str();
    if (IsClapRequest(request)) {
        HandleClapRequest(request, plan);
    } else if (IsModuleRequest(request)) {
        HandleModuleRequest(request, plan);
    } else {
        HandleEffectRequest(request, plan);
    }
    PutBackAfterRequest(plan.check);
}

// The splash is the window each probe makes active.
void CreateSplashForProbes(HINSTANCE instance, HWND hostWindow) {
    CreateSplashWindow(instance, hostWindow);
    SetProbeWindow(SplashWindowHandle());
}

}  // namespace

ServerHooks ScanServerHooks() {
    ServerHooks hooks = {};
    hooks.handleRequest = HandleRequest;
    hooks.beforeShutdown = FreeCachedLibrary;
    hooks.createSplash = CreateSplashForProbes;
    hooks.destroySplash = DestroySplashWindow;
    return hooks;
}
