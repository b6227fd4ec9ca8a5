// The one writer of lines to the host: level text, ':', UTF-8 message.
#pragma once

#include <cstdarg>

#include "foundation/counted_string.h"

void SetChannelOutput(void* handle);
void* ChannelOutput();

// Each call writes exactly one line: line breaks inside the message (other
// than its own final line feed) are written as the visible escapes \r and \n,
// so text from a plug-in cannot forge a line of its own.
void LogLine(const char* level, const wchar_t* format, va_list args);
void LogError(const wchar_t* format, ...);
void LogWarn(const wchar_t* format, ...);
void LogInfo(const wchar_t* format, ...);
void LogResult(const wchar_t* format, ...);

// The 7 bytes "ready:\n" that invite the next request.
void WritePrompt();

// Replaces every CR and LF but a final LF with a backslash escape.
CCountedStringW EscapeInnerLineBreaks(const CCountedStringW& message);
