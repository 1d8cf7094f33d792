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

RfbInflater::RfbInflater() : m_stream(std::make_unique<z_stream_s>()) {}

RfbInflater::~RfbInflater() {
    if (m_started) {
        inflateEnd(m_stream.get());
    }
}

RfbInflater::RfbInflater(RfbInflater&& other) noexcept
    : m_stream(std::move(other.m_stream)), m_started(other.m_started), m_ended(other.m_ended),
      m_input(std::move(other.m_input)) {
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
        m_input = std::move(other.m_input);
        other.m_stream = std::make_unique<z_stream_s>();
        other.m_started = false;
        other.m_ended = false;
    }
    return *this;
}

void RfbInflater::reset() {
    if (m_started) {
        inflateReset(m_stream.get());
    }
    m_ended = false;
}

RfbResult<void> RfbInflater::inflate_input(std::span<std::uint8_t> out) {
    z_stream_s& z = *m_stream;
    while (z.avail_in > 0) {
        if (m_ended) {
            return protocol_fail(kCorrupt); // data after the end of the zlib stream
        }
        // Once `out` is full, inflate into a spare byte: input that only closes blocks or
        // flushes gives nothing and is fine, any real output means the data is too long.
        std::uint8_t spare = 0;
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
        if (inflateInit(&z) != Z_OK) {
            return protocol_fail("RFB zlib stream could not start");
        }
        m_started = true;
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    std::uint32_t left = compressed;
    while (left > 0) {
        const auto step = static_cast<std::size_t>(std::min<std::uint32_t>(left, kInputChunkBytes));
        std::span<const std::uint8_t> chunk = reader.borrow(step);
        if (chunk.empty()) {
            m_input.resize(kInputChunkBytes);
            if (auto r = reader.read_exact({m_input.data(), step}); !r) {
                return rfb_fail(r.error());
            }
            chunk = {m_input.data(), step};
        }
        // zlib's input pointer is not const in older headers; it never writes through it.
        z.next_in = const_cast<Bytef*>(chunk.data()); // NOLINT
        z.avail_in = static_cast<uInt>(chunk.size());
        if (auto r = inflate_input(out); !r) {
            z.next_in = nullptr;
            z.avail_in = 0;
            return rfb_fail(r.error());
        }
        left -= static_cast<std::uint32_t>(step);
    }
    z.next_in = nullptr;
    return out.size() - z.avail_out;
}

} // namespace remote::rfb
