/*
 * Turns a peer's inputs into XTest events on this injector's own X connection. `apply` sends each
 * input to motion, button or key handling and then flushes. Presses are recorded in two sets, so a
 * release is sent only for something pressed here, and `release_all`, also run by the destructor,
 * can lift whatever is still down.
 */
#include "host/InputInjector.h"

#include <algorithm>
#include <cmath>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "host/KeyMap.h"
#include "host/XErrors.h"

namespace remote::host {

using pemu_ui::relay::DeviceInput;

void InputInjector::DisplayCloser::operator()(_XDisplay* display) const noexcept {
    if (display != nullptr) {
        XCloseDisplay(display);
    }
}

support::Result<InputInjector> InputInjector::create(const std::string& display_name) {
    install_x_error_handler();
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (display == nullptr) {
        return support::fail("cannot open X display " + (display_name.empty() ? std::string("$DISPLAY") : display_name));
    }
    // Built before the XTest check so that, if that check fails, the injector's destructor closes
    // the display.
    InputInjector injector(display);
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        return support::fail("the X display has no XTest extension, so input cannot be applied");
    }
    return injector;
}

InputInjector::InputInjector(InputInjector&&) noexcept = default;
InputInjector& InputInjector::operator=(InputInjector&&) noexcept = default;
InputInjector::~InputInjector() {
    if (m_display) {
        release_all();
    }
}

void InputInjector::apply(const DeviceInput& input, std::uint32_t width, std::uint32_t height) {
    switch (input.kind) {
    case DeviceInput::Kind::Motion:
        move(input.x, input.y, width, height);
        break;
    case DeviceInput::Kind::Button:
        press_button(input.code, input.down);
        break;
    case DeviceInput::Kind::Key:
        press_key(input.code, input.down);
        break;
    case DeviceInput::Kind::PressHint:
        // A pointer needs no preparation before a press.
        return;
    }
    // One flush per input, so each event goes to the server at once instead of waiting in Xlib's
    // buffer for later requests.
    XFlush(m_display.get());
}

void InputInjector::move(double x, double y, std::uint32_t width, std::uint32_t height) {
    if (!std::isfinite(x) || !std::isfinite(y) || width == 0 || height == 0) {
        return;
    }
    // Clamp in floating point first: converting an out-of-range double to int is undefined.
    const double px = std::clamp(std::floor(x), 0.0, static_cast<double>(width - 1));
    // Example: x = -3.7 floors to -4 and clamps to 0; x = 1920.2 on a 1920-wide screen floors to
    // 1920 and clamps to 1919, the last column.
    const double py = std::clamp(std::floor(y), 0.0, static_cast<double>(height - 1));
    XTestFakeMotionEvent(m_display.get(), -1, static_cast<int>(px), static_cast<int>(py), CurrentTime);
}

void InputInjector::press_button(std::uint32_t code, bool down) {
    const auto button = x_button_for_linux_button(code);
    if (!button) {
        return;
    }
    // A release for a button not held by this injector is dropped, so releases only ever follow
    // this injector's own presses.
    if (!down && !m_buttons.contains(*button)) {
        return;
    }
    XTestFakeButtonEvent(m_display.get(), *button, down ? True : False, CurrentTime);
    if (down) {
        // A repeated press leaves the set unchanged but still sends another press event.
        m_buttons.insert(*button);
    } else {
        m_buttons.erase(*button);
    }
}

void InputInjector::press_key(std::uint32_t code, bool down) {
    const auto keysym = keysym_for_linux_key(code);
    if (!keysym) {
        return;
    }
    const unsigned keycode = XKeysymToKeycode(m_display.get(), *keysym);
    // 0 means the current keymap has no key for this keysym, so the key cannot be played.
    if (keycode == 0) {
        return;
    }
    if (!down && !m_keys.contains(keycode)) {
        return;
    }
    XTestFakeKeyEvent(m_display.get(), keycode, down ? True : False, CurrentTime);
    if (down) {
        // Tracked by X key code rather than Linux code, because key codes are what `release_all`
        // sends back.
        m_keys.insert(keycode);
    } else {
        m_keys.erase(keycode);
    }
}

void InputInjector::release_all() {
    // Sends a release for every recorded key and button, then empties both sets; with nothing
    // held, it only flushes.
    for (const unsigned keycode : m_keys) {
        XTestFakeKeyEvent(m_display.get(), keycode, False, CurrentTime);
    }
    for (const unsigned button : m_buttons) {
        XTestFakeButtonEvent(m_display.get(), button, False, CurrentTime);
    }
    m_keys.clear();
    m_buttons.clear();
    XFlush(m_display.get());
}

} // namespace remote::host
