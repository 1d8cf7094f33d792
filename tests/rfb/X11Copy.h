#pragma once

// A minimal X11 client for the Xvnc tests: it copies an area of the root window onto itself
// (CopyArea), which a VNC server may send as CopyRect. No X library is linked; only the few
// requests this needs of the core protocol are spoken over the display's local socket.

#include <cstdint>
#include <string>

namespace rfb_test {

/// Copies w x h pixels of the root window of `display` (":N") from (sx, sy) to (dx, dy) and
/// waits until the server has processed the request. False with `error` set on any failure.
bool x11_copy_area(const std::string& display, std::int16_t sx, std::int16_t sy, std::uint16_t w,
                   std::uint16_t h, std::int16_t dx, std::int16_t dy, std::string* error);

} // namespace rfb_test
