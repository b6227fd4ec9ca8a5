// What the host sees of a server's windows: the dialog a plug-in shows and
// waits at, in the words and picture a person would have had, and the titles
// of whatever windows it had open.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

// A dialog of the server's that stood while the server was silent: a plug-in
// waiting for someone to answer it, which nobody will.
struct BlockingDialog {
    std::string title;
    std::string text;       // its static texts, joined
    std::wstring shotPath;  // its picture (PNG); empty when none could be taken
    std::string shotError;  // why not
};

// What a person would have read and seen: the title, the static texts, and
// a picture saved in the folder (dialog-<process id>.png).
BlockingDialog DescribeDialog(HWND window, DWORD processId, const std::wstring& folder);

// Titles of the visible top-level windows of a process, except the splash.
std::vector<std::string> WindowTitlesOfProcess(DWORD processId);

// Looks for a dialog of the server once a second while it is silent. A
// dialog that stands through dialogWait of silence blocks the request: the
// plug-in waits for an answer nobody will give.
class CDialogWatch {
  public:
    using Clock = std::chrono::steady_clock;

    CDialogWatch(DWORD processId, DWORD waitMs, Clock::time_point started)
        : processId_(processId), wait_(waitMs), lastLook_(started) {}

    // When to look next; never when dialogs are left to the silence limit.
    Clock::time_point NextLook(Clock::time_point lastProgress) const;

    // Looks now when it is time; the dialog that has stood long enough, or null.
    HWND Look(Clock::time_point lastProgress);

  private:
    Clock::time_point Due(Clock::time_point lastProgress) const;

    DWORD processId_;
    std::chrono::milliseconds wait_;
    Clock::time_point lastLook_;
    HWND candidate_ = nullptr;
    Clock::time_point since_;
};
