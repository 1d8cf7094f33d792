#pragma once

namespace pemu_ui {

/// The position of a sliding panel (the navigation rail), 0 = hidden and 1 = shown, with the
/// two eased curves that painting reads from it. The owner animates `position`; the curves
/// clamp it, so an overshooting animation never paints outside 0..1. A plain value: any thread
/// may read it, the UI thread owns it.
struct FlapState {
    double position = 0;

    /// How much of the panel is revealed, for fades and scrims: a smoothstep, gentle at both ends.
    [[nodiscard]] double reveal() const { return reveal(position); }
    /// How far the panel has slid in: a cubic ease-out, quick to start and settling softly.
    [[nodiscard]] double slide() const { return slide(position); }

    [[nodiscard]] static double reveal(double position);
    [[nodiscard]] static double slide(double position);
};

} // namespace pemu_ui
