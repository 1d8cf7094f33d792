#pragma once

// Byte sources and sinks the RFB code reads from and writes to, with big-endian helpers. The
// decoders only see an RfbReader, so the same code applies updates from a socket, from memory
// (benchmarks, tests) or from a fuzzer's input.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rfb/RfbError.h"

namespace remote::rfb {

/// Reads exactly the bytes asked for, or fails (end of stream, I/O error, time-out).
class RfbReader {
  public:
    virtual ~RfbReader() = default;
    /// Fills all of `out`; on failure the contents of `out` are unspecified.
    [[nodiscard]] virtual RfbResult<void> read_exact(std::span<std::uint8_t> out) = 0;
    /// Consumes `n` bytes and returns a view of them when the reader already holds them in
    /// memory, which saves a copy of large pixel data; an empty span (nothing consumed)
    /// otherwise. The view is valid until the next call on the reader.
    [[nodiscard]] virtual std::span<const std::uint8_t> borrow(std::size_t n) {
        static_cast<void>(n);
        return {};
    }
};

/// Writes all the bytes given, or fails.
class RfbWriter {
  public:
    virtual ~RfbWriter() = default;
    [[nodiscard]] virtual RfbResult<void> write_all(std::span<const std::uint8_t> bytes) = 0;
};

/// An RfbReader over bytes in memory; reading past the end is an end-of-stream error.
/// The bytes must outlive the reader.
class RfbMemoryReader final : public RfbReader {
  public:
    explicit RfbMemoryReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    [[nodiscard]] RfbResult<void> read_exact(std::span<std::uint8_t> out) override;
    [[nodiscard]] std::span<const std::uint8_t> borrow(std::size_t n) override;
    [[nodiscard]] std::size_t remaining() const { return m_bytes.size() - m_position; }

  private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

inline std::uint16_t load_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t load_u32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void store_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

[[nodiscard]] RfbResult<std::uint8_t> read_u8(RfbReader& reader);
[[nodiscard]] RfbResult<std::uint16_t> read_u16(RfbReader& reader);
[[nodiscard]] RfbResult<std::uint32_t> read_u32(RfbReader& reader);

/// Reads and drops `count` bytes through a small fixed buffer, so a length chosen by the server
/// never becomes one allocation.
[[nodiscard]] RfbResult<void> skip_bytes(RfbReader& reader, std::uint64_t count);

/// 16-bit addition that stops at 65,535 instead of wrapping; a saturated coordinate always
/// lies outside the framebuffer.
inline std::uint16_t saturating_add(std::uint16_t a, std::uint32_t b) {
    const std::uint32_t sum = std::uint32_t{a} + b;
    return sum > 0xffff ? std::uint16_t{0xffff} : static_cast<std::uint16_t>(sum);
}

} // namespace remote::rfb
