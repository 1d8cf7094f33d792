#pragma once

// A quick look at a D-Bus message bus before the accessibility bridge relies on it. The bridge's
// own connection blocks the thread that makes it for D-Bus's default time-out (25 seconds) when
// a bus takes the connection and never answers, and it is made on the UI thread before the
// window's first frame.

#include <chrono>
#include <string>

#include "support/Result.h"

namespace pemu_ui::atspi {

/// Connects to the bus at `address`, authenticates and says hello, waiting at most `limit`.
/// Fails with the end of a sentence about the bus ("did not answer within 5 seconds") when it
/// refuses, fails or stays silent. UI thread: it runs a
/// private GLib context of its own while it waits.
[[nodiscard]] support::Result<void> probe_bus(const std::string& address, std::chrono::milliseconds limit);

} // namespace pemu_ui::atspi
