/*
 * Eases a panel's 0..1 position into two curves, clamping it first and treating NaN as hidden.
 */
#include "platform/ui/FlapState.h"

#include <algorithm>
#include <cmath>

namespace pemu_ui {

namespace {

double clamped(double position) { return std::isnan(position) ? 0.0 : std::clamp(position, 0.0, 1.0); }

} // namespace

double FlapState::reveal(double position) {
    const double t = clamped(position);
    return t * t * (3 - 2 * t);
}

double FlapState::slide(double position) {
    const double rest = 1 - clamped(position);
    // At position 0.5, slide gives 0.875 while reveal gives 0.5.
    return 1 - rest * rest * rest;
}

} // namespace pemu_ui
