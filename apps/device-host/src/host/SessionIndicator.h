#pragma once

#include <memory>
#include <string>

#include "support/Result.h"

struct _XDisplay;

namespace remote::host {

/// A small red square in the top right corner of the shared display while a peer sees and
/// controls it, so whoever sits at the machine knows. It is an override-redirect window (no
/// window manager moves or hides it) that raises itself again whenever something covers it.
/// It is part of the screen, so the peer sees it too. Owns its own X connection; one thread.
class SessionIndicator {
  public:
    /// The indicator window's name, for whoever lists the display's windows.
    static constexpr const char* kWindowName = "remote-device-host: screen shared";

    /// Connects to `display` (empty: $DISPLAY) and makes the window, hidden. Fails when the
    /// display cannot be opened.
    [[nodiscard]] static support::Result<SessionIndicator> create(const std::string& display);

    SessionIndicator(SessionIndicator&&) noexcept;
    SessionIndicator& operator=(SessionIndicator&&) noexcept;
    ~SessionIndicator();

    /// Shows the square above every other window, in the corner of the screen as it is now.
    void show();
    void hide();
    /// Raises the square again if another window covered it since; cheap, call it often.
    void keep_on_top();

  private:
    struct DisplayCloser {
        void operator()(_XDisplay* display) const noexcept;
    };

    SessionIndicator(_XDisplay* display, unsigned long window) : m_display(display), m_window(window) {}

    std::unique_ptr<_XDisplay, DisplayCloser> m_display;
    unsigned long m_window = 0;
    bool m_shown = false;
};

} // namespace remote::host
