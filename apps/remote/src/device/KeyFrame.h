#pragma once

#include <cstdint>
#include <span>

namespace remote::device {

/// Whether an access unit in Annex B form (start codes before each NAL unit) carries a slice
/// of an IDR picture, the kind of key frame from which a decoder can start afresh: no later
/// picture refers to anything before it. Safe on any bytes; any thread.
[[nodiscard]] bool is_key_frame(std::span<const std::uint8_t> unit);

} // namespace remote::device
