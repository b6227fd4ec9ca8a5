// The shared floor of every format's first-use check: each step announced
// before it begins (so a hang is charged to it), timed, and reported when it
// ends; warnings for what the plug-in's output or state showed.
#pragma once

#include "foundation/counted_string.h"

// Seconds on the performance counter: a step's time, and one call's.
double CheckSeconds();

class CCheckStep {
  public:
    explicit CCheckStep(const char* name);
    ~CCheckStep();
    CCheckStep(const CCheckStep&) = delete;
    CCheckStep& operator=(const CCheckStep&) = delete;

    // The step did not do what a host needs (the reason in words).
    void Fail(const CCountedStringW& why);
    // What the step found, shown beside it.
    void Note(const CCountedStringW& note);
    // A picture the step took (the editor's), as a file path.
    void Picture(const CCountedStringW& path);
    // The step began, and found the plug-in gives it nothing to do (asking
    // it took a call into the plug-in); the reason in words.
    void Skip(const CCountedStringW& why);
    bool Failed() const { return failed_; }

  private:
    const char* name_;
    double started_;
    bool failed_ = false;
    bool skipped_ = false;
    CCountedStringW note_;
    CCountedStringW picture_;
};

// A step a host would take that this plug-in gives no reason to, known
// without a call into it: reported without being announced.
void SkipCheckStep(const char* name, const wchar_t* why);

void CheckWarning(const CCountedStringW& warning);

// Names the call into the plug-in about to be made in a step: a hang or a
// dialog in it is then told by its call, not only its step.
void AnnounceCheckCall(const char* call);
