#pragma once

#include <optional>

#include "platform/ui/FlapState.h"

namespace remote::app {

/// The navigation rail's position and the intent behind it. The position runs from 0 (hidden)
/// to 1 (shown) and follows the target: in a narrow window the user's explicit choice or
/// closed, in a wide window the explicit choice or the wide default. Crossing between narrow
/// and wide drops the explicit choice, so each width gets its natural rail again.
class NavigationFlap {
public:
    /// How close the position must come to the target before it snaps onto it.
    static constexpr double kSettleDistance = 0.001;
    /// The animation's rate: each step covers 1 - e^(-kRate dt) of the remaining way.
    static constexpr double kRate = 14.0;

    [[nodiscard]] bool target(bool narrow) const;
    [[nodiscard]] double position() const { return m_flap.position; }
    [[nodiscard]] const std::optional<bool>& explicit_choice() const { return m_explicit; }
    /// True when the position has reached the target, and before the first layout.
    [[nodiscard]] bool settled(bool narrow) const;

    /// A layout: applies a pending open or close request without animation, snaps on the first
    /// layout, and drops the explicit choice when the window crossed the narrow threshold.
    void apply_layout(bool narrow, std::optional<bool> request);
    /// One animation step of `dt` seconds (already capped by the caller); with reduced motion
    /// the position snaps. Returns true while the rail is still moving.
    bool animate(double dt, bool narrow, bool reduced_motion);
    /// The user's choice: explicit becomes the opposite of the current target.
    void toggle(bool narrow) { m_explicit = !target(narrow); }
    void close() { m_explicit = false; }
    void snap(bool narrow) { m_flap.position = target(narrow) ? 1.0 : 0.0; }

    /// Eased fractions of the position: how far the content makes room, and how far the rail
    /// has slid in.
    [[nodiscard]] double reveal() const { return m_flap.reveal(); }
    [[nodiscard]] double slide() const { return m_flap.slide(); }

private:
    pemu_ui::FlapState m_flap;
    std::optional<bool> m_explicit;
    std::optional<bool> m_last_narrow;
    bool m_wide_default = true;
};

} // namespace remote::app
