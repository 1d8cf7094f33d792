// Feeds Tight rectangles to their decoder. Unless the input asks for its bytes to go in as they
// are, each rectangle is written by the fuzzer as control byte, filter, palette and plain data,
// and this harness compresses the data into the stream the control byte names (as a server
// does) with its compact length, so the filters see everything the fuzzer writes. Fill and JPEG
// rectangles pass through as written.

#include <array>
#include <vector>
#include <zlib.h>

#include "FuzzRect.h"

using namespace rfb_fuzz;

namespace {

struct Streams {
    std::array<z_stream, 4> z{};
    Streams() {
        for (auto& s : z) {
            deflateInit(&s, 1);
        }
    }
    ~Streams() {
        for (auto& s : z) {
            deflateEnd(&s);
        }
    }
};

void put_compact(std::vector<std::uint8_t>& out, std::uint32_t n) {
    out.push_back(static_cast<std::uint8_t>((n & 0x7f) | (n > 0x7f ? 0x80 : 0)));
    if (n > 0x7f) {
        out.push_back(static_cast<std::uint8_t>(((n >> 7) & 0x7f) | (n > 0x3fff ? 0x80 : 0)));
        if (n > 0x3fff) {
            out.push_back(static_cast<std::uint8_t>(n >> 14));
        }
    }
}

/// Each rectangle: control byte, [filter], [palette count and colours], two length bytes, data.
std::vector<std::uint8_t> build(std::span<const std::uint8_t> in, unsigned pixel_size) {
    std::vector<std::uint8_t> out;
    Streams streams;
    std::size_t at = 0;
    const auto take = [&](std::size_t n) {
        n = std::min(n, in.size() - at);
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(at),
                   in.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    };
    while (at < in.size()) {
        const std::uint8_t control = in[at];
        take(1);
        if ((control >> 4) >= 8) {
            continue; // fill, JPEG or invalid: the rest goes in as written
        }
        if ((control & 0x40) != 0 && at < in.size()) {
            const std::uint8_t filter = in[at];
            take(1);
            if (filter == 1 && at < in.size()) {
                const std::size_t colours = in[at] + 1u;
                take(1);
                take(colours * pixel_size);
            }
        }
        if (at + 2 > in.size()) {
            break;
        }
        const std::size_t length = std::min<std::size_t>((in[at] << 8) | in[at + 1], in.size() - at - 2);
        at += 2;
        if (length < 12) {
            take(length);
            continue;
        }
        z_stream& z = streams.z[(control >> 4) & 3];
        if ((control & (1u << ((control >> 4) & 3))) != 0) {
            deflateReset(&z);
        }
        std::vector<std::uint8_t> packed(deflateBound(&z, length) + 16);
        z.next_in = const_cast<Bytef*>(in.data() + at);
        z.avail_in = static_cast<uInt>(length);
        z.next_out = packed.data();
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_SYNC_FLUSH);
        packed.resize(packed.size() - z.avail_out);
        put_compact(out, static_cast<std::uint32_t>(std::min<std::size_t>(packed.size(), (1u << 22) - 1)));
        out.insert(out.end(), packed.begin(), packed.end());
        at += length;
    }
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
    const unsigned pixel_size = s.format == kClientPixelFormat ? 3 : s.format.bytes_per_pixel();
    const std::vector<std::uint8_t> stream =
        as_is ? std::vector<std::uint8_t>(rest.begin(), rest.end()) : build(rest, pixel_size);
    RfbMemoryReader reader(stream);
    RfbDecoderState state;
    while (reader.remaining() > 0) {
        const RfbFramebuffer published = s.fb.snapshot();
        s.fb.begin_update();
        const bool ok = decode_tight(reader, s.fb, s.format, s.rect, state).has_value();
        s.fb.finish_update();
        if (!ok) {
            break;
        }
    }
    return 0;
}
