// A state restored into a new instance read back through its parameters:
// values go through the plug-in's own mapping (logarithmic, stepped) on the
// way in and out, so a small difference is no lost state; a parameter that
// moves on its own (a meter, a beat) says nothing of the state at all.
#pragma once

#include <vector>

// More than this part of a normalized parameter's range is a value lost,
// not rounded.
constexpr float kParameterTolerance = 0.01f;

struct ParameterDrift {
    int compared = 0;  // parameters that hold still
    int moving = 0;    // that changed between two reads of the untouched instance
    int differ = 0;    // read back further off than the tolerance
    int worst = -1;    // the parameter furthest off, -1 when none is
    float saved = 0.0f;
    float readBack = 0.0f;
};

// saved and savedAgain: two reads of the instance the state came from;
// readBack: the new instance's after the state was restored into it.
ParameterDrift CompareParameters(const std::vector<float>& saved,
                                 const std::vector<float>& savedAgain,
                                 const std::vector<float>& readBack);
