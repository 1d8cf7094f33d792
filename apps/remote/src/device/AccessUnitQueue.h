#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/Cell.h"

namespace remote::device {

/// The encoded frames on their way from the UI thread to the decoder thread, oldest first.
///
/// Every frame is one access unit of a predicted H.264 stream: a picture is coded as the
/// difference to earlier ones, so the decoder must see every unit, in order. Dropping one
/// would leave every later picture smeared until the next key frame. The queue is bounded;
/// when the decoder falls that far behind, the queued units and every incoming one are
/// discarded until a key frame arrives, and the stream resumes cleanly from there.
///
/// Threads: `push` on the UI thread, `take_all` on the decoder thread. Copies share one
/// queue. The lock is held only to move units in or out; discarded units are freed after it.
class AccessUnitQueue {
  public:
    /// About a second of a fast screen stream: a decoder this far behind will not catch up
    /// by decoding the backlog, and a key frame is the quicker way back to a live picture.
    static constexpr std::size_t kMaxUnits = 64;
    /// The bytes held at once, whatever the unit count.
    static constexpr std::size_t kMaxBytes = std::size_t{64} * 1024 * 1024;

    enum class Offer : std::uint8_t {
        Queued,     ///< the unit waits for the decoder
        Dropped,    ///< discarded while waiting for a key frame
        Overflowed, ///< the queue was full: its units were discarded, and so was this one
                    ///< unless it is a key frame; later units wait for a key frame
    };

    /// Adds the next unit of the stream. UI thread.
    Offer push(std::vector<std::uint8_t> unit);

    /// Takes every queued unit, oldest first. Decoder thread.
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> take_all();

    /// Units waiting (for tests and diagnostics).
    [[nodiscard]] std::size_t size() const;
    /// Whether incoming units are being discarded until a key frame (for tests).
    [[nodiscard]] bool awaiting_key_frame() const;

  private:
    struct State {
        std::vector<std::vector<std::uint8_t>> units;
        std::size_t bytes = 0;
        bool awaiting_key_frame = false;
    };

    support::Cell<State> m_state;
};

} // namespace remote::device
