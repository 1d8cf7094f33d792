// Feeds arbitrary plaintext to both message decoders: whatever a peer sends after the
// handshake, decoding must refuse or accept it without a crash, and what it accepts must
// encode back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/link/Messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto message = pemu_link::decode_host_message(bytes)) {
        const auto again = pemu_link::encode(*message);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) {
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
