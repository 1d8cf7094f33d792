// Feeds server messages to the decoders the session worker uses, on a small framebuffer, with a
// pixel format taken from the input so the general conversion is reached too.

#include <cstddef>
#include <cstdint>

#include "rfb/RfbUpdate.h"

using namespace remote::rfb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Four setup bytes and a wire pixel format come first; shorter inputs test nothing.
    if (size < 4 + RfbPixelFormat::kWireSize) {
        return 0;
    }
    // Framebuffer sides fall in 1..64, e.g. data[0] = 200 gives 1 + 200 % 64 = 9.
    const auto width = static_cast<std::uint16_t>(1 + data[0] % 64);
    const auto height = static_cast<std::uint16_t>(1 + data[1] % 64);
    // An even data[2] keeps the client format; an odd one decodes the format from data[4..19].
    const bool client_format = (data[2] & 1) == 0;
    RfbPixelFormat format = client_format
                                ? kClientPixelFormat
                                : RfbPixelFormat::decode(std::span<const std::uint8_t, 16>(data + 4, 16));
    RfbMemoryReader reader({data + 4 + RfbPixelFormat::kWireSize, size - 4 - RfbPixelFormat::kWireSize});
    auto fb = RfbFramebuffer::create(width, height);
    RfbFramebuffer published = fb.snapshot();
    RfbDecoderState state;
    while (reader.remaining() > 0) {
        auto type = read_u8(reader);
        if (!type) {
            break;
        }
        RfbResult<void> step;
        // Type 2 carries no payload; an unknown type ends the run, since nothing says how many
        // bytes it spans.
        switch (*type) {
        case 0: {
            // A fresh snapshot is held while the update writes to fb.
            published = fb.snapshot();
            auto applied = apply_framebuffer_update(reader, fb, format, state);
            step = applied ? RfbResult<void>{} : RfbResult<void>(rfb_fail(applied.error()));
            break;
        }
        case 1:
            step = skip_set_colour_map_entries(reader);
            break;
        case 2:
            break;
        case 3:
            step = skip_server_cut_text(reader);
            break;
        default:
            return 0;
        }
        // Any failed step ends the run, leaving the remaining bytes unread.
        if (!step) {
            break;
        }
    }
    return 0;
}
