#pragma once

#include <chrono>

namespace device_test {

/// How long a wait on a decoder or device thread may take before the test counts it as
/// failed. Only a failure limit: every wait ends as soon as what it waits for happens, and
/// under sanitizers on a loaded machine that can take far longer than usual.
inline constexpr std::chrono::seconds kPatience{60};

} // namespace device_test
