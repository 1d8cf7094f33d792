#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/AccessUnitQueue.h"
#include "device/FrameDecoder.h"
#include "support/Cell.h"
#include "support/Channel.h"
#include "support/Result.h"
#include "support/Wake.h"

namespace remote::device {

/// An empty wake-up token: "the frame queue may hold something".
struct WakeToken {};

/// What the UI thread and the decoder thread share. Encoded frames queue up in order (every
/// one is needed to decode the next); the picture slot keeps only the newest picture. Each
/// lock is held only to move values in or out, and neither side ever holds both.
struct DecoderShared {
    /// The encoded frames the decoder has not taken yet, oldest first.
    AccessUnitQueue frames;
    /// The newest picture the view has not taken yet.
    support::Cell<std::optional<DecodedFrame>> picture{std::nullopt};
    /// True until the decoder thread has stopped (or was found gone).
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    /// The UI's wake, called by the decoder thread after each picture it puts in the slot
    /// (empty: the view polls).
    support::Wake wake;
};

/// The UI side of a decoder thread: its shared slots and the wake queue's sender (room for
/// one token). Dropping the sender closes the queue, and the thread then ends.
struct DecoderLink {
    DecoderShared shared;
    support::Sender<WakeToken> wake;
};

/// The decoder thread's name. Linux keeps at most 15 characters of a thread name, so the
/// full name "remote-pemu-decode" is shortened to this.
inline constexpr const char* kDecoderThreadName = "remote-pemu-dec";

/// Makes the shared slots and wake queue, and starts the detached decoder thread with the
/// receiving side; the thread calls `wake` after each picture. UI thread. Fails with the
/// system's reason when no thread can be started.
[[nodiscard]] support::Result<DecoderLink> start_decoder_thread(DecoderFactory factory,
                                                                support::Wake wake = {});

/// The decoder thread's body: makes the decoder, then for each wake token decodes every
/// queued frame in order and puts the newest resulting picture into the picture slot (the
/// pictures it supersedes are never converted) and calls `shared.wake`, until the wake queue
/// closes; then clears `running`.
/// Exposed so tests can run it on a thread of their own.
void run_decoder_loop(support::Receiver<WakeToken> wake, DecoderShared shared, DecoderFactory factory);

} // namespace remote::device
