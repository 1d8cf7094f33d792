// Feeds ZRLE rectangles to their decoder. Random bytes are rarely valid zlib data, so unless the
// input asks for its bytes to go in as they are, the fuzzer writes the inflated tile data and
// this harness compresses it into one stream for all rectangles, as a server does; the tile
// parser then sees everything the fuzzer writes.

#include <vector>
#include <zlib.h>

#include "FuzzRect.h"

using namespace rfb_fuzz;

namespace {

/// Each part: two length bytes, then that many bytes of tile data.
std::vector<std::uint8_t> compress_parts(std::span<const std::uint8_t> input) {
    std::vector<std::uint8_t> out;
    z_stream z{};
    deflateInit(&z, 1);
    std::size_t at = 0;
    while (at + 2 <= input.size()) {
        const std::size_t length =
            std::min<std::size_t>((input[at] << 8) | input[at + 1], input.size() - at - 2);
        std::vector<std::uint8_t> packed(deflateBound(&z, length) + 16);
        z.next_in = const_cast<Bytef*>(input.data() + at + 2);
        z.avail_in = static_cast<uInt>(length);
        z.next_out = packed.data();
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_SYNC_FLUSH);
        packed.resize(packed.size() - z.avail_out);
        const auto n = static_cast<std::uint32_t>(packed.size());
        out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        out.insert(out.end(), packed.begin(), packed.end());
        at += 2 + length;
    }
    deflateEnd(&z);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kSetupBytes) {
        return 0;
    }
    Setup s = read_setup(data);
    const std::span<const std::uint8_t> rest(data + kSetupBytes, size - kSetupBytes);
    const bool as_is = (data[7] & 1) != 0;
    const std::vector<std::uint8_t> stream =
        as_is ? std::vector<std::uint8_t>(rest.begin(), rest.end()) : compress_parts(rest);
    RfbMemoryReader reader(stream);
    RfbDecoderState state;
    while (reader.remaining() > 0) {
        const RfbFramebuffer published = s.fb.snapshot();
        s.fb.begin_update();
        const bool ok = decode_zrle(reader, s.fb, s.format, s.rect, state).has_value();
        s.fb.finish_update();
        if (!ok) {
            break;
        }
    }
    return 0;
}
