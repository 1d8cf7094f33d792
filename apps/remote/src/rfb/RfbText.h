#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "rfb/RfbIo.h"

namespace remote::rfb {

/// The most bytes of a server's reason string that are kept. Longer reasons are read to the end
/// through a small buffer and cut, so a 32-bit length from the server never becomes one
/// allocation; the cut is made at a character boundary.
inline constexpr std::size_t kReasonKeptBytes = 16 * 1024;

/// Decodes UTF-8, replacing each invalid sequence (its maximal ill-formed part) by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

/// Reads an RFB reason string: a 4-byte length and that many bytes, decoded lossily. At most
/// kReasonKeptBytes are kept; the rest is read and dropped.
[[nodiscard]] RfbResult<std::string> read_reason_string(RfbReader& reader);

} // namespace remote::rfb
