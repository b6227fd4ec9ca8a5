// Time points of a run, for bench/timeline.py. When the environment variable
// VSM_TIMELINE names a folder, each process appends one line per mark to a
// file of its own there ("<process id>.tsv": seconds on the machine's
// monotonic clock, thread id, event, detail); otherwise a mark costs a load
// and a branch. Safe from any thread.
#pragma once

// Whether marks are being written, for callers whose detail costs work.
bool TimelineEnabled();
void MarkTimeline(const char* event, const char* detail = "");
void MarkTimeline(const char* event, unsigned long number);
