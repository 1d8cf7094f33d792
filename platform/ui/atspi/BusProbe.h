#pragma once

// A quick look at a D-Bus message bus before the window relies on it. Connections made through
// libdbus (SDL's desktop integration, the ATK bridge) block the thread that makes them for
// D-Bus's default time-out (25 seconds) when a bus takes the connection and never answers, and
// they are made on the UI thread before the window's first frame.

#include <chrono>
#include <string>

#include "support/Result.h"

namespace pemu_ui::atspi {

/// A bus answers in milliseconds; the limit only leaves room for a heavily loaded machine.
inline constexpr std::chrono::milliseconds kBusProbeLimit{5000};

/// Connects to the bus at `address`, authenticates and says hello, waiting at most `limit`.
/// Fails with the end of a sentence about the bus ("did not answer within 5 seconds") when it
/// refuses, fails or stays silent. UI thread: it runs a private GLib context of its own while it
/// waits.
[[nodiscard]] support::Result<void> probe_bus(const std::string& address, std::chrono::milliseconds limit);

} // namespace pemu_ui::atspi
