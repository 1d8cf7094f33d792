/*
 * Tracks which pointer buttons are held as a 32-bit mask and reports changes in capture. note sets
 * or clears a button's bit on a press or release, or clears every bit when focus is lost.
 * changed_from then compares the capture state before and after, and returns the new state only
 * when it flipped, so the loop sees one true when the first button goes down and one false when
 * the last comes up.
 */
#include "platform/ui/PointerCapture.h"

namespace pemu_ui {

namespace {

constexpr unsigned kTrackedButtons = 32;

} // namespace

// Pressing a second button while one is already held leaves captured() true and returns none.
std::optional<bool> PointerCapture::changed_from(bool was) {
    if (was == captured()) {
        return std::nullopt;
    }
    return captured();
}

std::optional<bool> PointerCapture::note(const Event& event) {
    const bool was = captured();
    if (const auto* button = std::get_if<PointerButtonEvent>(&event)) {
        // Button 0 has no bit and numbers above 32 would shift too far. Button 1 maps to bit 0 and
        // button 32 to bit 31.
        if (button->raw_button == 0 || button->raw_button > kTrackedButtons) {
            return std::nullopt;
        }
        const std::uint32_t bit = 1U << (button->raw_button - 1U);
        if (button->state == ButtonState::Pressed) {
            m_held |= bit;
        } else {
            m_held &= ~bit;
        }
    } else if (const auto* focus = std::get_if<FocusChanged>(&event); focus != nullptr && !focus->focused) {
        // A window that loses focus mid-drag may never see the release.
        m_held = 0;
    }
    return changed_from(was);
}

} // namespace pemu_ui
