/*
 * Moves the rail's position toward a target worked out from the explicit choice, the window width
 * and the wide default. Until apply_layout has run once, m_last_narrow is empty: animate then does
 * nothing and settled reports true.
 */
#include "app/shell/NavigationFlap.h"

#include <cmath>

namespace remote::app {

bool NavigationFlap::target(bool narrow) const {
    if (m_explicit) {
        return *m_explicit;
    }
    // With no explicit choice, a narrow window keeps the rail closed.
    return narrow ? false : m_wide_default;
}

bool NavigationFlap::settled(bool narrow) const {
    // Before the first layout there is no window to animate in; that layout snaps.
    if (!m_last_narrow) {
        return true;
    }
    return std::abs(m_flap.position - (target(narrow) ? 1.0 : 0.0)) < kSettleDistance;
}

void NavigationFlap::apply_layout(bool narrow, std::optional<bool> request) {
    if (request) {
        m_explicit = *request;
        // A request jumps the position straight to its end, with no animation.
        m_flap.position = *request ? 1.0 : 0.0;
    }
    if (!m_last_narrow) {
        m_last_narrow = narrow;
        snap(narrow);
    } else if (*m_last_narrow != narrow) {
        // Crossing the threshold resets the choice but does not snap; animate then moves the rail
        // to the new target.
        m_explicit.reset();
        m_last_narrow = narrow;
    }
}

bool NavigationFlap::animate(double dt, bool narrow, bool reduced_motion) {
    if (!m_last_narrow) {
        return false;
    }
    const double goal = target(narrow) ? 1.0 : 0.0;
    if (reduced_motion) {
        m_flap.position = goal;
        return false;
    }
    // At dt = 1/60 s each step covers 1 - e^(-14/60), about 0.21, of the remaining gap.
    m_flap.position += (1.0 - std::exp(-kRate * dt)) * (goal - m_flap.position);
    if (std::abs(m_flap.position - goal) < kSettleDistance) {
        m_flap.position = goal;
        return false;
    }
    return true;
}

} // namespace remote::app
