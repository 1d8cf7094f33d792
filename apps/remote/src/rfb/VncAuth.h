#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace remote::rfb {

/// The VNC Authentication response: the 16-byte challenge encrypted as two independent single-DES
/// blocks under a key made from the first eight password bytes (zero padded), each byte's bits
/// reversed. Pure function; callable from any thread.
std::array<std::uint8_t, 16> vnc_auth_response(std::span<const std::uint8_t, 16> challenge,
                                               std::string_view password);

} // namespace remote::rfb
