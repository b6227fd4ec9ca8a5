#include "channel/message_channel.h"

#include <windows.h>

#include "foundation/text.h"
#include "protocol/wire.h"

namespace {

HANDLE g_output = nullptr;
void (*g_gate)() = nullptr;
// Lines held back until the next prompt, which goes out with them. A
// plug-in's own threads log through its host calls at any time, so the
// held lines are taken under a lock (never held while writing).
SRWLOCK g_heldLock = SRWLOCK_INIT;
bool g_holding = false;
CCountedStringA g_held;

// A write to a pipe is in the pipe once WriteFile returns: the host reads it
// even after this process has died, so nothing is lost without a flush. A
// flush would wait for the host to read each line (Wine does), which costs
// two process switches a line and keeps servers from running side by side.
void Write(const char* bytes, int count) {
    if (!g_output || count <= 0) {
        return;
    }
    if (g_gate) {
        g_gate();
    }
    // A closed pipe or a bad handle loses the line; the scan goes on.
    DWORD written = 0;
    WriteFile(g_output, bytes, static_cast<DWORD>(count), &written, nullptr);
}

void WriteOrHold(const char* bytes, int count) {
    AcquireSRWLockExclusive(&g_heldLock);
    const bool held = g_holding && g_held.Append(bytes, count);
    ReleaseSRWLockExclusive(&g_heldLock);
    if (!held) {
        Write(bytes, count);
    }
}

}  // namespace

void SetChannelOutput(void* handle) {
    g_output = static_cast<HANDLE>(handle);
}
void SetChannelGate(void (*gate)()) {
    g_gate = gate;
}
void* ChannelOutput() {
    return g_output;
}

CCountedStringW EscapeInnerLineBreaks(const CCountedStringW& message) {
    int length = message.Length();
    int body = length > 0 && message.Get()[length - 1] == L'\n' ? length - 1 : length;
    bool clean = true;
    for (int i = 0; i < body && clean; ++i) {
        clean = message.Get()[i] != L'\n' && message.Get()[i] != L'\r';
    }
    if (clean) {
        return message;
    }
    CCountedStringW escaped;
    for (int i = 0; i < length; ++i) {
        wchar_t c = message.Get()[i];
        if (i < body && c == L'\n') {
            escaped.Append(L"\\n", 2);
        } else if (i < body && c == L'\r') {
            escaped.Append(L"\\r", 2);
        } else {
            escaped.Append(c);
        }
    }
    return escaped;
}

void LogLine(const char* level, const wchar_t* format, va_list args) {
    CCountedStringA line;
    if (!line.Append(level) || !line.Append(wire::kJoiner)) {
        return;
    }
    CCountedStringA utf8 = ToUtf8(EscapeInnerLineBreaks(FormatV(format, args)).Get());
    if (utf8.Length() > 0 && !line.Append(utf8.Get(), utf8.Length())) {
        return;
    }
    WriteOrHold(line.Get(), line.Length());
}

#define VSM_DEFINE_LOG(name, level)         \
    void name(const wchar_t* format, ...) { \
        va_list args;                       \
        va_start(args, format);             \
        LogLine(level, format, args);       \
        va_end(args);                       \
    }

VSM_DEFINE_LOG(LogError, wire::kLevelError)
VSM_DEFINE_LOG(LogWarn, wire::kLevelWarn)
VSM_DEFINE_LOG(LogInfo, wire::kLevelInfo)
VSM_DEFINE_LOG(LogResult, wire::kLevelResult)
VSM_DEFINE_LOG(LogCheck, wire::kLevelCheck)

void HoldLinesUntilPrompt() {
    AcquireSRWLockExclusive(&g_heldLock);
    g_holding = true;
    ReleaseSRWLockExclusive(&g_heldLock);
}

void WritePrompt() {
    AcquireSRWLockExclusive(&g_heldLock);
    CCountedStringA held = g_held;
    const bool withPrompt = g_holding && held.Length() > 0 &&
                            held.Append(wire::kPrompt, static_cast<int>(wire::kPromptLength));
    g_held.Release();
    g_holding = false;
    ReleaseSRWLockExclusive(&g_heldLock);
    Write(held.Get(), held.Length());
    if (!withPrompt) {
        Write(wire::kPrompt, static_cast<int>(wire::kPromptLength));
    }
}
