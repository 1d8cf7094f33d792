/*
 * Implements the in-memory reader and the reading helpers the decoders build on: read_u8, read_u16
 * and read_u32 fill a small array through read_exact and decode it big-endian, and skip_bytes
 * drains a length through a fixed stack buffer.
 */
#include "rfb/RfbIo.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace remote::rfb {

namespace {
/// Size of the stack buffer that skipped message content passes through.
constexpr std::size_t kSkipChunkBytes = 16 * 1024;
} // namespace

RfbResult<void> RfbMemoryReader::read_exact(std::span<std::uint8_t> out) {
    // A short read copies nothing and moves the position to the end, so every later read_exact or
    // borrow on this reader fails too.
    if (out.size() > remaining()) {
        m_position = m_bytes.size();
        return rfb_fail(RfbError::end_of_stream());
    }
    // Skips memcpy for an empty request, whose data pointer may be null.
    if (!out.empty()) {
        std::memcpy(out.data(), m_bytes.data() + m_position, out.size());
    }
    m_position += out.size();
    return {};
}

std::span<const std::uint8_t> RfbMemoryReader::borrow(std::size_t n) {
    // Zero or too many bytes give an empty span without moving the position, which the interface
    // reads as nothing consumed.
    if (n == 0 || n > remaining()) {
        return {};
    }
    const auto view = m_bytes.subspan(m_position, n);
    m_position += n;
    return view;
}

RfbResult<std::uint8_t> read_u8(RfbReader& reader) {
    std::uint8_t byte = 0;
    if (auto r = reader.read_exact({&byte, 1}); !r) {
        return rfb_fail(r.error());
    }
    return byte;
}

RfbResult<std::uint16_t> read_u16(RfbReader& reader) {
    std::array<std::uint8_t, 2> bytes{};
    if (auto r = reader.read_exact(bytes); !r) {
        return rfb_fail(r.error());
    }
    return load_u16(bytes.data());
}

RfbResult<std::uint32_t> read_u32(RfbReader& reader) {
    std::array<std::uint8_t, 4> bytes{};
    if (auto r = reader.read_exact(bytes); !r) {
        return rfb_fail(r.error());
    }
    return load_u32(bytes.data());
}

RfbResult<void> skip_bytes(RfbReader& reader, std::uint64_t count) {
    std::array<std::uint8_t, kSkipChunkBytes> buffer; // NOLINT: filled by the reader
    while (count > 0) {
        // A count of 40,000 passes 16,384, then 16,384, then 7,232 bytes.
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
        if (auto r = reader.read_exact({buffer.data(), step}); !r) {
            return r;
        }
        count -= step;
    }
    return {};
}

} // namespace remote::rfb
