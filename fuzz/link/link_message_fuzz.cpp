// Feeds arbitrary plaintext to both message decoders: whatever a peer sends after the
// handshake, decoding must refuse or accept it without a crash. What it accepts must encode back
// to the same bytes, except that a Disconnected text comes out without control characters; that
// text must then be stable, encoding and decoding again giving the same message.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "platform/link/Messages.h"
#include "support/Utf8.h"

namespace {

bool has_control(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto unit = support::decode_utf8(text, at);
        if (unit.scalar < 0x20 || (unit.scalar >= 0x7F && unit.scalar < 0xA0)) {
            return true;
        }
        at += unit.length;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto message = pemu_link::decode_host_message(bytes)) {
        const auto again = pemu_link::encode(*message);
        if (const auto* disconnected = std::get_if<pemu_link::host::Disconnected>(&*message)) {
            const auto decoded_again = pemu_link::decode_host_message(again);
            if (has_control(disconnected->text) || again.size() > size || !decoded_again ||
                *decoded_again != *message) {
                std::abort();
            }
        } else if (again.size() != size || !std::equal(again.begin(), again.end(), data)) {
            std::abort();
        }
    }
    if (auto message = pemu_link::decode_client_message(bytes)) {
        const auto again = pemu_link::encode(*message);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) {
            std::abort();
        }
    }
    return 0;
}
