#pragma once

#include <chrono>
#include <cstdint>

namespace support {

/// Milliseconds since the Unix epoch on the wall clock: for timestamps that are stored or shown,
/// never for measuring durations (use steady_clock for those). Any thread.
inline std::int64_t unix_time_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace support
