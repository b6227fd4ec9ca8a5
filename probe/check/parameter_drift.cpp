/*
 * Compares a restored state's parameters, read in a new instance, with two reads of the source
 * instance. Only parameters on which the two source reads agree are compared, and the one furthest
 * beyond the tolerance is kept.
 */
#include "probe/check/parameter_drift.h"

#include <cmath>

ParameterDrift CompareParameters(const std::vector<float>& saved,
                                 const std::vector<float>& savedAgain,
                                 const std::vector<float>& readBack) {
    ParameterDrift drift;
    float worstOff = 0.0f;
    for (size_t i = 0; i < saved.size(); ++i) {
        // A NaN in either source read fails the equality, so that parameter counts as moving.
        if (i >= savedAgain.size() || !(savedAgain[i] == saved[i])) {
            ++drift.moving;
            continue;
        }
        ++drift.compared;
        const float back = i < readBack.size() ? readBack[i] : NAN;
        const float off = std::fabs(back - saved[i]);
        // A NaN read back is off by any measure.
        if (!(off <= kParameterTolerance)) {
            ++drift.differ;
            if (drift.worst < 0 || !(off <= worstOff)) {
                drift.worst = static_cast<int>(i);
                worstOff = off;
                drift.saved = saved[i];
                drift.readBack = back;
            }
        }
    }
    return drift;
}
