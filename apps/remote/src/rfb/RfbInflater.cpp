/*
 * Decompresses RFB zlib data into a caller's buffer through a raw inflate stream that lives across
 * calls, so successive rectangles continue one stream. inflate reads exactly `compressed` bytes,
 * borrowing them from the reader when it can and copying into m_input otherwise. take_header
 * checks and consumes the two-byte zlib header itself, even when it spans calls, and inflate_input
 * feeds the rest to zlib. After the stream ends only the four checksum bytes may follow, and
 * output beyond `out` is an error; reset starts a new stream on the same zlib state.
 */
#include "rfb/RfbInflater.h"

#include <algorithm>
#include <zlib.h>

namespace remote::rfb {

namespace {
/// Compressed bytes pass through a buffer of this size when the reader cannot lend them.
constexpr std::size_t kInputChunkBytes = 64 * 1024;
constexpr const char* kTooMuchOutput = "RFB zlib data holds more than its rectangle";
constexpr const char* kCorrupt = "RFB zlib data is corrupt";
} // namespace

// The z_stream starts zeroed, but inflateInit2 runs only on the first inflate, tracked by
// m_started, so the destructor ends only a started stream.
RfbInflater::RfbInflater() : m_stream(std::make_unique<z_stream_s>()) {}

RfbInflater::~RfbInflater() {
    if (m_started) {
        inflateEnd(m_stream.get());
    }
}

RfbInflater::RfbInflater(RfbInflater&& other) noexcept
    : m_stream(std::move(other.m_stream)), m_started(other.m_started), m_ended(other.m_ended),
      m_header_left(other.m_header_left), m_header_first(other.m_header_first), m_trailer(other.m_trailer),
      m_input(std::move(other.m_input)) {
    // The moved-from object gets a fresh unstarted stream, so its destructor never calls
    // inflateEnd on the state now owned here.
    other.m_stream = std::make_unique<z_stream_s>();
    other.m_started = false;
    other.m_ended = false;
}

RfbInflater& RfbInflater::operator=(RfbInflater&& other) noexcept {
    if (this != &other) {
        if (m_started) {
            inflateEnd(m_stream.get());
        }
        m_stream = std::move(other.m_stream);
        m_started = other.m_started;
        m_ended = other.m_ended;
        m_header_left = other.m_header_left;
        m_header_first = other.m_header_first;
        m_trailer = other.m_trailer;
        m_input = std::move(other.m_input);
        other.m_stream = std::make_unique<z_stream_s>();
        other.m_started = false;
        other.m_ended = false;
    }
    return *this;
}

// The next data must begin with a new two-byte header; the zlib state is reset in place rather
// than created again.
void RfbInflater::reset() {
    if (m_started) {
        inflateReset(m_stream.get());
    }
    m_ended = false;
    m_header_left = 2;
    m_trailer = 0;
}

// Consumes header bytes from the front of a chunk and returns what follows; the first byte is kept
// in m_header_first, so a header split across chunks or calls is still checked whole.
RfbResult<std::span<const std::uint8_t>> RfbInflater::take_header(std::span<const std::uint8_t> chunk) {
    while (m_header_left > 0 && !chunk.empty()) {
        if (m_header_left == 2) {
            m_header_first = chunk[0];
        } else {
            // Deflate with a window of at most 32 KiB, no preset dictionary, and the check bits.
            const unsigned method = m_header_first & 0x0fu;
            const unsigned window = m_header_first >> 4;
            const bool dictionary = (chunk[0] & 0x20u) != 0;
            // Example: 0x78 0x9C passes with method 8, window 7 and the dictionary bit clear, and
            // 0x789C = 30876 = 31 × 996.
            if (method != 8 || window > 7 || dictionary || ((m_header_first << 8) | chunk[0]) % 31 != 0) {
                return protocol_fail(kCorrupt);
            }
        }
        --m_header_left;
        chunk = chunk.subspan(1);
    }
    return chunk;
}

RfbResult<void> RfbInflater::inflate_input(std::span<std::uint8_t> out) {
    z_stream_s& z = *m_stream;
    while (z.avail_in > 0) {
        // Once the stream has ended, up to four trailing bytes are counted across calls in
        // m_trailer and skipped; any byte beyond them fails.
        if (m_ended) {
            // After the last block only the four checksum bytes may follow; they are not checked.
            const uInt skip = std::min<uInt>(z.avail_in, 4 - m_trailer);
            m_trailer += skip;
            z.next_in += skip;
            z.avail_in -= skip;
            if (z.avail_in > 0) {
                return protocol_fail(kCorrupt);
            }
            break;
        }
        // Once `out` is full, inflate into a spare byte: input that only closes blocks or
        // flushes gives nothing and is fine, any real output means the data is too long.
        std::uint8_t spare = 0;
        // `produced` is taken before the swap so the real position in `out` can be restored
        // afterwards.
        const std::size_t produced = out.size() - z.avail_out;
        const bool full = z.avail_out == 0;
        if (full) {
            z.next_out = &spare;
            z.avail_out = 1;
        }
        const uInt in_before = z.avail_in;
        const uInt out_before = z.avail_out;
        const int status = ::inflate(&z, Z_SYNC_FLUSH);
        if (full) {
            // The spare byte was written, so the data holds more than `out` can take.
            if (z.avail_out == 0) {
                return protocol_fail(kTooMuchOutput);
            }
            z.next_out = out.data() + produced;
            z.avail_out = 0;
        }
        if (status == Z_STREAM_END) {
            m_ended = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            return protocol_fail(kCorrupt);
        }
        // No input consumed and no output made means zlib cannot move on, and the loop would never
        // end; when `out` is full only input is expected to move.
        if (z.avail_in == in_before && (full || z.avail_out == out_before)) {
            return protocol_fail(kCorrupt); // no progress: zlib wants something it cannot get
        }
    }
    return {};
}

RfbResult<std::size_t> RfbInflater::inflate(RfbReader& reader, std::uint32_t compressed,
                                            std::span<std::uint8_t> out) {
    z_stream_s& z = *m_stream;
    if (!m_started) {
        // Window bits of -15 make zlib read raw deflate, which is why take_header parses the zlib
        // header here.
        if (inflateInit2(&z, -15) != Z_OK) {
            return protocol_fail("RFB zlib stream could not start");
        }
        m_started = true;
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    std::uint32_t left = compressed;
    while (left > 0) {
        // Input goes in pieces of at most 64 KiB; when borrow lends nothing, the piece is read
        // into m_input instead.
        const auto step = static_cast<std::size_t>(std::min<std::uint32_t>(left, kInputChunkBytes));
        std::span<const std::uint8_t> chunk = reader.borrow(step);
        if (chunk.empty()) {
            m_input.resize(kInputChunkBytes);
            if (auto r = reader.read_exact({m_input.data(), step}); !r) {
                return rfb_fail(r.error());
            }
            chunk = {m_input.data(), step};
        }
        left -= static_cast<std::uint32_t>(step);
        // The header is taken off only while m_header_left is nonzero; otherwise the chunk passes
        // through unchanged.
        auto body = take_header(chunk);
        if (!body) {
            return rfb_fail(body.error());
        }
        chunk = *body;
        // zlib's input pointer is not const in older headers; it never writes through it.
        z.next_in = const_cast<Bytef*>(chunk.data()); // NOLINT
        z.avail_in = static_cast<uInt>(chunk.size());
        if (auto r = inflate_input(out); !r) {
            z.next_in = nullptr;
            z.avail_in = 0;
            return rfb_fail(r.error());
        }
    }
    // Clearing the input pointer keeps zlib from holding a pointer into borrowed reader memory or
    // m_input between calls.
    z.next_in = nullptr;
    // The count of bytes this call wrote into `out`; zero compressed bytes give 0.
    return out.size() - z.avail_out;
}

} // namespace remote::rfb
