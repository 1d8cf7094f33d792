#pragma once

#include <cstddef>
#include <cstdint>

namespace support {

/// Fills `out` with bytes from the operating system's random source (getrandom).
/// Aborts the process if the kernel cannot supply them: there is no safe fallback.
void fill_random(std::uint8_t* out, std::size_t size);

} // namespace support
