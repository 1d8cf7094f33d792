#pragma once

namespace remote::host {

/// Replaces Xlib's default error handler, which ends the process, with one that lets the failed
/// request return its failure: a screen that shrinks between a resize and our next copy must
/// cost one refused copy, not the host. Safe to call from several places; installs once.
void install_x_error_handler();

} // namespace remote::host
