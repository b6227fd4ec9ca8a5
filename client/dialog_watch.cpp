#include "client/dialog_watch.h"

#include <algorithm>

#include "foundation/window_shot.h"
#include "foundation/host_text.h"
#include "protocol/wire.h"

namespace {

using Clock = CDialogWatch::Clock;

// While the server is silent, how often we look for a dialog it shows.
constexpr auto kDialogLookInterval = std::chrono::seconds(1);
// The dialog class of the system, message boxes included.
constexpr wchar_t kDialogClass[] = L"#32770";
// Characters kept of one window text; a plug-in may set any length.
constexpr int kMaxWindowText = 4096;
// How long a control of the server may take to tell its text.
constexpr UINT kTextAnswerMs = 500;

std::wstring ClassOf(HWND window) {
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    return className;
}

struct WindowSearch {
    DWORD processId;
    std::vector<HWND>* windows;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->processId && IsWindowVisible(window) &&
        ClassOf(window) != wire::kSplashClassW) {
        search->windows->push_back(window);
    }
    return TRUE;
}

// The visible top-level windows of a process, except the splash.
std::vector<HWND> VisibleWindowsOfProcess(DWORD processId) {
    std::vector<HWND> windows;
    WindowSearch search = {processId, &windows};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    return windows;
}

// A window's text on one line: line breaks and tabs become single blanks.
// GetWindowTextW reads the text the system keeps for another process's
// window without asking it; only a control that keeps its own text is asked,
// and not for long, so a hung plug-in cannot hang us here.
std::string OneLineText(HWND window) {
    std::wstring text(kMaxWindowText + 1, L'\0');
    int length = GetWindowTextW(window, &text[0], kMaxWindowText + 1);
    DWORD_PTR answered = 0;
    if (length == 0 &&
        SendMessageTimeoutW(window, WM_GETTEXT, kMaxWindowText + 1,
                            reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                            kTextAnswerMs, &answered)) {
        length = static_cast<int>(std::min<DWORD_PTR>(answered, kMaxWindowText));
    }
    text.resize(static_cast<size_t>(length));
    std::wstring line;
    for (wchar_t c : text) {
        bool blank = c == L' ' || c == L'\r' || c == L'\n' || c == L'\t';
        if (!blank) {
            line += c;
        } else if (!line.empty() && line.back() != L' ') {
            line += L' ';
        }
    }
    if (!line.empty() && line.back() == L' ') {
        line.pop_back();
    }
    return WideToUtf8(line);
}

// A dialog class window, or one with an owner: a modal window has one.
std::vector<HWND> DialogsOfProcess(DWORD processId) {
    std::vector<HWND> dialogs;
    for (HWND window : VisibleWindowsOfProcess(processId)) {
        if (ClassOf(window) == kDialogClass || GetWindow(window, GW_OWNER)) {
            dialogs.push_back(window);
        }
    }
    return dialogs;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM param) {
    auto* texts = reinterpret_cast<std::string*>(param);
    if (IsWindowVisible(child) && _wcsicmp(ClassOf(child).c_str(), L"Static") == 0) {
        std::string text = OneLineText(child);
        if (!text.empty()) {
            *texts += (texts->empty() ? "" : " ") + text;
        }
    }
    return TRUE;
}

}  // namespace

BlockingDialog DescribeDialog(HWND window, DWORD processId, const std::wstring& folder) {
    BlockingDialog dialog;
    dialog.title = OneLineText(window);
    EnumChildWindows(window, CollectStaticText, reinterpret_cast<LPARAM>(&dialog.text));
    std::wstring base = folder + L"\\dialog-" + std::to_wstring(processId);
    std::wstring path = base + L".png";
    for (int n = 2; GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; ++n) {
        path = base + L"-" + std::to_wstring(n) + L".png";
    }
    if (SaveWindowShot(window, path, &dialog.shotError)) {
        dialog.shotPath = path;
    }
    return dialog;
}

std::vector<std::string> WindowTitlesOfProcess(DWORD processId) {
    std::vector<std::string> titles;
    for (HWND window : VisibleWindowsOfProcess(processId)) {
        wchar_t title[256] = {};
        GetWindowTextW(window, title, 256);
        titles.push_back(title[0] ? WideToUtf8(title)
                                  : "(untitled " + WideToUtf8(ClassOf(window)) + ")");
    }
    return titles;
}

Clock::time_point CDialogWatch::NextLook(Clock::time_point lastProgress) const {
    if (wait_.count() == 0) {
        return Clock::time_point::max();
    }
    Clock::time_point next = lastLook_ + kDialogLookInterval;
    return candidate_ ? std::min(next, Due(lastProgress)) : next;
}

HWND CDialogWatch::Look(Clock::time_point lastProgress) {
    const Clock::time_point now = Clock::now();
    if (now < NextLook(lastProgress)) {
        return nullptr;
    }
    const Clock::time_point previousLook = lastLook_;
    lastLook_ = now;
    std::vector<HWND> dialogs = DialogsOfProcess(processId_);
    if (std::find(dialogs.begin(), dialogs.end(), candidate_) == dialogs.end()) {
        candidate_ = dialogs.empty() ? nullptr : dialogs.front();
        // One there at the first look of a silence came with the step the
        // server reported last, and stands for the whole silence; one that
        // came later counts from when it was seen.
        since_ = previousLook <= lastProgress ? lastProgress : now;
    }
    return candidate_ && now >= Due(lastProgress) ? candidate_ : nullptr;
}

Clock::time_point CDialogWatch::Due(Clock::time_point lastProgress) const {
    return std::max(since_, lastProgress) + wait_;
}
