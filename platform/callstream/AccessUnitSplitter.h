#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "support/Result.h"

namespace pemu_callstream {

/// Cuts a continuous H.264 Annex B byte stream (a recording, a pipe) into access units, the
/// unit one frame event carries. Bytes may be pushed in pieces of any size. A unit is
/// complete once the start of the next one has been seen, so the last unit comes out of
/// `finish`. One thread at a time.
class AccessUnitSplitter {
  public:
    [[nodiscard]] static support::Result<AccessUnitSplitter> create();

    AccessUnitSplitter(AccessUnitSplitter&&) noexcept;
    AccessUnitSplitter& operator=(AccessUnitSplitter&&) noexcept;
    ~AccessUnitSplitter();

    /// Feeds more bytes; returns the access units they completed, in stream order.
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> push(std::span<const std::uint8_t> bytes);

    /// Ends the stream; returns the units still held.
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> finish();

  private:
    struct Impl;
    explicit AccessUnitSplitter(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

} // namespace pemu_callstream
