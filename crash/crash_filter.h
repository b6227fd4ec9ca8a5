// Every unhandled exception in the process ends here: a minidump in the dump
// folder (when there is one), then exit code 9.
#pragma once

#include <windows.h>

#include <cstddef>

constexpr UINT kCrashExitCode = 9;

// First thing the process does: the filter is in force before anything else.
void InstallCrashFilter();

// Makes the filter top-level again after foreign code may have replaced it.
void ReinstallCrashFilter();

// Argument 4 of the command line; empty means no dump is ever written.
void SetDumpFolder(const wchar_t* folder);

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* exception);

// folder\base-YYYY-MM-DD-hh-mm-ss.mdmp. A path too long for the classic limit
// of 259 characters gets the \\?\ prefix (absolute folders only) so the dump
// is still written. False when it does not fit the buffer.
bool FormatDumpPath(wchar_t* out, size_t capacity, const wchar_t* folder, const wchar_t* baseName,
                    const SYSTEMTIME& time);
