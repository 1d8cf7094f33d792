#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "platform/relay/DeviceInput.h"
#include "support/Result.h"

struct _XDisplay;

namespace remote::host {

/// Plays a peer's input on an X display through the XTest extension: pointer motion in picture
/// pixels (the picture is the screen, so positions are clamped to it), the three pointer buttons
/// and the keys of `KeyMap`. Anything else, and any value that is not a finite position, is
/// ignored. It remembers what it pressed, so `release_all` can let go of everything when the
/// peer leaves and nothing stays stuck. Owns its own X connection; one thread at a time.
class InputInjector {
  public:
    /// Connects to `display` (empty: $DISPLAY). Fails when the display cannot be opened or has
    /// no XTest extension.
    [[nodiscard]] static support::Result<InputInjector> create(const std::string& display);

    InputInjector(InputInjector&&) noexcept;
    InputInjector& operator=(InputInjector&&) noexcept;
    ~InputInjector();

    /// Applies one input against a screen of `width` × `height` pixels and flushes it to the
    /// server.
    void apply(const pemu_ui::relay::DeviceInput& input, std::uint32_t width, std::uint32_t height);

    /// Releases every key and button this injector holds down.
    void release_all();

  private:
    struct DisplayCloser {
        void operator()(_XDisplay* display) const noexcept;
    };

    explicit InputInjector(_XDisplay* display) : m_display(display) {}

    void move(double x, double y, std::uint32_t width, std::uint32_t height);
    void press_button(std::uint32_t code, bool down);
    void press_key(std::uint32_t code, bool down);

    std::unique_ptr<_XDisplay, DisplayCloser> m_display;
    std::set<unsigned> m_keys;    ///< X key codes held down
    std::set<unsigned> m_buttons; ///< X buttons held down
};

} // namespace remote::host
