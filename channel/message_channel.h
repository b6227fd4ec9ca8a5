// The one writer of lines to the host: level text, ':', UTF-8 message.
#pragma once

#include <cstdarg>

#include "foundation/counted_string.h"

void SetChannelOutput(void* handle);
void* ChannelOutput();
// Called before every write: the crash path parks a writer here once a crash
// is under way, so nothing more reaches the host from a crashing server.
void SetChannelGate(void (*gate)());

// Each call writes exactly one line: line breaks inside the message (other
// than its own final line feed) are written as the visible escapes \r and \n,
// so text from a plug-in cannot forge a line of its own.
void LogLine(const char* level, const wchar_t* format, va_list args);
void LogError(const wchar_t* format, ...);
void LogWarn(const wchar_t* format, ...);
void LogInfo(const wchar_t* format, ...);
void LogResult(const wchar_t* format, ...);
void LogCheck(const wchar_t* format, ...);

// The 7 bytes "ready:\n" that invite the next request, after the lines held.
void WritePrompt();

// Lines logged from now on are written together with the next prompt, in
// one write: a report has all it needs by then and runs no plug-in code, so
// the host loses nothing it would have seen line by line.
void HoldLinesUntilPrompt();

// Replaces every CR and LF but a final LF with a backslash escape.
CCountedStringW EscapeInnerLineBreaks(const CCountedStringW& message);
