// Feeds Hextile rectangles to their decoder, one after another on one framebuffer, with a
// snapshot kept as the frame slot keeps one.

#include "FuzzRect.h"

using namespace rfb_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kSetupBytes) {
        return 0;
    }
    Setup s = read_setup(data);
    RfbMemoryReader reader({data + kSetupBytes, size - kSetupBytes});
    RfbDecoderState state;
    // An empty rectangle reads nothing; stop there rather than decode it forever.
    while (reader.remaining() > 0 && s.rect.width > 0 && s.rect.height > 0) {
        const RfbFramebuffer published = s.fb.snapshot();
        s.fb.begin_update();
        const bool ok = decode_hextile(reader, s.fb, s.format, s.rect, state).has_value();
        s.fb.finish_update();
        if (!ok) {
            break;
        }
    }
    return 0;
}
