#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/ScreenPicture.h"
#include "support/Result.h"

namespace remote::host {


/// Captures the root window of an X display through shared memory and learns from the Damage
/// extension when it changed, so an unchanged screen costs nothing. Follows the root window's
/// size when the display is resized. Owns its own X connection; one thread at a time.
class ScreenCapture {
  public:
    /// Connects to `display` (empty: $DISPLAY). Fails when the display cannot be opened, lacks
    /// the MIT-SHM or Damage extension, or its pixels are not 32-bit TrueColor.
    [[nodiscard]] static support::Result<ScreenCapture> create(const std::string& display);

    ScreenCapture(ScreenCapture&&) noexcept;
    ScreenCapture& operator=(ScreenCapture&&) noexcept;
    ~ScreenCapture();

    /// The X connection's descriptor: it becomes readable when the server has events for us.
    [[nodiscard]] int connection_fd() const;

    /// Whether Xlib holds events it already read off the connection: `connection_fd` does not
    /// become readable for those, so a caller about to poll must not wait then.
    [[nodiscard]] bool has_queued_events() const;

    /// Reads the events waiting on the connection without blocking. Returns whether the screen
    /// changed (was damaged or resized) since the last call; the first call always says so.
    [[nodiscard]] bool take_changes();

    /// Copies the whole screen into the capture's buffer. Fails when the server refuses the
    /// copy or the shared memory for a new size cannot be made.
    [[nodiscard]] support::Result<ScreenPicture> grab();

    [[nodiscard]] std::uint32_t width() const;
    [[nodiscard]] std::uint32_t height() const;

  private:
    struct Impl;
    explicit ScreenCapture(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

} // namespace remote::host
