// What a host relies on in a parameter's facts, and whether a value came
// back through its text as itself. No platform calls.
#pragma once

#include "foundation/counted_string.h"
#include "probe/check/tested_instance.h"

// "parameter 3 (Gain)", or "parameter 3" when it has no name; numbered from 1.
CCountedStringW ParameterWords(const TestedParameter& parameter, int index);

// The first thing in its facts a host cannot use, in words after its name
// ("its default 2 lies outside its range 0 to 1"); empty when none.
CCountedStringW ParameterFactProblem(const TestedParameter& parameter);

// The value moved onto its nearest step, where it has steps.
double OnStep(const TestedParameter& parameter, double value);

// Whether a value shown as text and read back came back as itself: on the
// same step, or within a sliver of the range a display rounds away.
bool SameValue(const TestedParameter& parameter, double value, double back);
