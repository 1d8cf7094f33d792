/*
 * Installs, once per process, an Xlib error handler that ignores every error and returns 0.
 */
#include "host/XErrors.h"

#include <mutex>

#include <X11/Xlib.h>

namespace remote::host {

namespace {

int ignore_x_error(Display* /*display*/, XErrorEvent* /*event*/) { return 0; }

} // namespace

void install_x_error_handler() {
    static std::once_flag installed;
    std::call_once(installed, [] { XSetErrorHandler(ignore_x_error); });
}

} // namespace remote::host
