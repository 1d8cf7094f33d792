#pragma once

// Runs GLib's default main context from a loop that sleeps elsewhere. Each turn dispatches
// what is ready without blocking and returns the descriptors the next turn waits for,
// including a timer descriptor armed for GLib's next timeout, so a thread that polls them
// knows when to wake the loop. The UI thread owns the context for the pump's life.

#include <glib.h>
#include <poll.h>
#include <vector>

#include "support/Result.h"
#include "support/UniqueFd.h"

namespace pemu_ui::atspi {

class GlibPump {
public:
    /// Takes ownership of the default context for this thread; fails when another thread owns
    /// it or no timer descriptor is available.
    [[nodiscard]] static support::Result<GlibPump> open();
    GlibPump(GlibPump&& other) noexcept;
    GlibPump& operator=(GlibPump&&) = delete;
    GlibPump(const GlibPump&) = delete;
    GlibPump& operator=(const GlibPump&) = delete;
    ~GlibPump();

    /// Dispatches every source that is ready now and returns what to wait on until the next turn.
    [[nodiscard]] std::vector<pollfd> turn();
    /// Makes the context's descriptors ready, so whoever polls them wakes and the next turn
    /// dispatches what was queued since the last one. Any thread.
    void wake();

private:
    GlibPump(GMainContext* context, support::UniqueFd timer);
    void arm_timer(gint timeout_ms);

    GMainContext* m_context;
    support::UniqueFd m_timer;
    std::vector<GPollFD> m_fds;
};

} // namespace pemu_ui::atspi
