#include "device/KeyFrame.h"

#include <cstddef>
#include <cstring>

namespace remote::device {

namespace {

// H.264 NAL unit types: the low five bits of the byte after a start code.
constexpr std::uint8_t kNalTypeMask = 0x1f;
constexpr std::uint8_t kNalIdrSlice = 5;

} // namespace

bool is_key_frame(std::span<const std::uint8_t> unit) {
    // A start code is 00 00 01 (a four-byte 00 00 00 01 ends the same way); the NAL header
    // follows it. Emulation prevention keeps 00 00 01 out of NAL payloads, so every match
    // is a real start code. The scan runs on the UI thread for every frame, so it jumps from
    // one 01 byte to the next instead of looking at every byte.
    const std::uint8_t* const begin = unit.data();
    const std::uint8_t* const end = begin + unit.size();
    const std::uint8_t* at = begin;
    while (end - at >= 2) {
        const auto* one =
            static_cast<const std::uint8_t*>(std::memchr(at + 2, 1, static_cast<std::size_t>(end - at - 2)));
        if (one == nullptr || one + 1 == end) {
            return false;
        }
        if (one[-1] == 0 && one[-2] == 0 && (one[1] & kNalTypeMask) == kNalIdrSlice) {
            return true;
        }
        at = one - 1;
    }
    return false;
}

} // namespace remote::device
