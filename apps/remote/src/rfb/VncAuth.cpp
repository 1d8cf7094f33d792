#include "rfb/VncAuth.h"

#include <algorithm>
#include <cstring>
#include <nettle/des.h>

namespace remote::rfb {

namespace {

std::uint8_t reverse_bits(std::uint8_t b) {
    std::uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
        out = static_cast<std::uint8_t>((out << 1) | ((b >> i) & 1));
    }
    return out;
}

} // namespace

std::array<std::uint8_t, 16> vnc_auth_response(std::span<const std::uint8_t, 16> challenge,
                                               std::string_view password) {
    std::array<std::uint8_t, 8> key{};
    const std::size_t used = std::min<std::size_t>(password.size(), key.size());
    for (std::size_t i = 0; i < used; ++i) {
        key[i] = reverse_bits(static_cast<std::uint8_t>(password[i]));
    }
    des_ctx context{};
    // The return value only reports a weak key (the empty password gives one); the schedule is
    // set up either way, and the protocol leaves no choice of key.
    static_cast<void>(::nettle_des_set_key(&context, key.data()));
    std::array<std::uint8_t, 16> response{};
    ::nettle_des_encrypt(&context, 8, response.data(), challenge.data());
    ::nettle_des_encrypt(&context, 8, response.data() + 8, challenge.data() + 8);
    // The key is the password in another form: do not leave it on the stack.
    ::explicit_bzero(key.data(), key.size());
    ::explicit_bzero(&context, sizeof context);
    return response;
}

} // namespace remote::rfb
