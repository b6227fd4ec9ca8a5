/*
 * Pure checks on a parameter's declared facts and on values that pass through text.
 * ParameterFactProblem reports the first broken fact in a fixed order, OnStep snaps a value to the
 * step grid, and SameValue allows half a step, or two hundredths of the range when there are no
 * steps.
 */
#include "probe/check/parameter_facts.h"

#include <cmath>

#include "foundation/text.h"

namespace {

// What a shown value may round away: two hundredths of the range, as a
// display of one decimal does on a range of ten.
constexpr double kTextTolerance = 0.02;

bool Whole(double value) {
    return std::floor(value) == value;
}

}  // namespace

CCountedStringW ParameterWords(const TestedParameter& parameter, int index) {
    return parameter.name.IsEmpty() ? Format(L"parameter %i", index + 1)
                                    : Format(L"parameter %i (%s)", index + 1, parameter.name.Get());
}

CCountedStringW ParameterFactProblem(const TestedParameter& p) {
    // Non-finite numbers are tested first, since every comparison below is false with a NaN.
    if (!std::isfinite(p.min) || !std::isfinite(p.max) ||
        (p.hasDefault && !std::isfinite(p.defaultValue))) {
        return Format(L"its range or default is not a number (%g to %g, default %g)", p.min, p.max,
                      p.defaultValue);
    }
    if (p.min > p.max) {
        return Format(L"its range runs backwards, from %g to %g", p.min, p.max);
    }
    if (p.hasDefault && (p.defaultValue < p.min || p.defaultValue > p.max)) {
        return Format(L"its default %g lies outside its range %g to %g", p.defaultValue, p.min,
                      p.max);
    }
    if (p.whole && !(Whole(p.min) && Whole(p.max) && (!p.hasDefault || Whole(p.defaultValue)))) {
        return Format(
            L"it takes whole numbers, yet its range or default does not (%g to %g, "
            L"default %g)",
            p.min, p.max, p.defaultValue);
    }
    if (p.steps < 0) {
        return Format(L"it says it has %i steps", p.steps);
    }
    if (p.bypass && p.steps != 1) {
        return Format(L"it is a bypass, which a host shows as a switch, yet has %i steps", p.steps);
    }
    return CCountedStringW();
}

double OnStep(const TestedParameter& p, double value) {
    // With no steps, or an empty or backward range, the value stays as it is.
    if (p.steps <= 0 || p.max <= p.min) {
        return value;
    }
    const double step = (p.max - p.min) / p.steps;
    // With a range of 0 to 1 in 4 steps, the step is 0.25, and 0.6 gives round(2.4) = 2, so it
    // lands on 0.5.
    return p.min + std::round((value - p.min) / step) * step;
}

bool SameValue(const TestedParameter& p, double value, double back) {
    if (!std::isfinite(back)) {
        return false;
    }
    const double range = p.max - p.min;
    // Half a step either way stays on the same step, so 0 to 10 in 5 steps allows 1; with no
    // steps, 0 to 10 allows 0.2. The relative sliver added below covers floating-point noise.
    const double room = p.steps > 0 ? range / p.steps / 2 : range * kTextTolerance;
    return std::fabs(back - value) <= room + 1e-9 * (1.0 + std::fabs(value));
}
