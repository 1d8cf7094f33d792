#pragma once

#include <cstdint>
#include <limits>

namespace remote::device {

/// Hands out device session ids: 1 first, then 2, and so on; at the largest 64-bit value it
/// stays there instead of wrapping back to ids that may still be in use. UI thread.
class SessionIdCounter {
  public:
    std::uint64_t take() {
        const std::uint64_t id = m_next;
        if (m_next != std::numeric_limits<std::uint64_t>::max()) {
            ++m_next;
        }
        return id;
    }

    /// The id the next `take` returns (tests set a start value through the constructor).
    [[nodiscard]] std::uint64_t peek() const { return m_next; }

    explicit SessionIdCounter(std::uint64_t first = 1) : m_next(first) {}

  private:
    std::uint64_t m_next;
};

} // namespace remote::device
