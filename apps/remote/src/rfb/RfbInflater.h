#pragma once

// The one bounded inflate helper behind every decoder that receives zlib data (ZRLE and Tight).
// A server keeps one zlib stream per purpose for the whole connection and flushes it at the end
// of each rectangle, so the stream outlives a single call and only the caller knows how much
// output one rectangle may hold. Output beyond that is refused as it appears, so a few
// kilobytes of hostile input never become gigabytes of memory or work.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rfb/RfbIo.h"

struct z_stream_s;

namespace remote::rfb {

/// The most compressed bytes accepted for at most `output` inflated bytes: zlib's stored blocks
/// and the server's flush add a few bytes per block, far less than this margin.
inline constexpr std::uint64_t max_compressed_bytes(std::uint64_t output) {
    return output + output / 16 + 1024;
}

/// One zlib stream of a connection, owned and used by the session worker thread alone.
class RfbInflater {
  public:
    RfbInflater();
    ~RfbInflater();
    RfbInflater(RfbInflater&&) noexcept;
    RfbInflater& operator=(RfbInflater&&) noexcept;
    RfbInflater(const RfbInflater&) = delete;
    RfbInflater& operator=(const RfbInflater&) = delete;

    /// Starts the stream afresh (the server reset it): earlier history is forgotten.
    void reset();

    /// Reads exactly `compressed` bytes from `reader` and inflates them into `out`, returning
    /// how many bytes they gave. Fails, leaving `out` partly written, when the input is not valid
    /// zlib data, when it would give more than `out` holds ("... holds more than its rectangle"),
    /// or when the reader fails. After a failure the stream is unusable until reset; the session
    /// ends anyway.
    [[nodiscard]] RfbResult<std::size_t> inflate(RfbReader& reader, std::uint32_t compressed,
                                                 std::span<std::uint8_t> out);

  private:
    /// Inflates what next_in holds into the rest of `out` (and refuses any output past it).
    RfbResult<void> inflate_input(std::span<std::uint8_t> out);

    /// Reads the two-byte zlib header at the stream's start from `chunk`; what follows is
    /// inflated raw, which skips a running checksum the stream never gets to check (the server
    /// never ends it).
    RfbResult<std::span<const std::uint8_t>> take_header(std::span<const std::uint8_t> chunk);

    std::unique_ptr<z_stream_s> m_stream;
    bool m_started = false;
    bool m_ended = false;
    /// Header bytes still expected, and the first one once seen.
    unsigned m_header_left = 2;
    std::uint8_t m_header_first = 0;
    /// Checksum bytes seen after the stream's last block.
    unsigned m_trailer = 0;
    std::vector<std::uint8_t> m_input;
};

} // namespace remote::rfb
