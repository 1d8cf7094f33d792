// Feeds arbitrary bytes to the change decoder, the reader of every change another replica or
// the database hands us. A decoded change must survive another encode and decode unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/doc/ChangeCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto change = pemu_ui::doc::decode_change(bytes);
    if (!change) {
        return 0;
    }
    const std::string again = pemu_ui::doc::encode_change(*change);
    auto round_trip = pemu_ui::doc::decode_change(again);
    if (!round_trip || pemu_ui::doc::encode_change(*round_trip) != again) {
        std::abort();
    }
    return 0;
}
