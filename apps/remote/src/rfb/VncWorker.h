#pragma once

// The body of the "remote-vnc" thread: handshake, then the session loop that forwards queued
// input, waits for server messages in short steps, applies updates and paces update requests.

#include "rfb/VncSession.h"

namespace remote::rfb {

/// The worker's side of a session, moved into its thread.
struct VncWorkerContext {
    VncRequest request;
    VncTiming timing;
    support::Receiver<VncCommand> input;
    support::Cell<support::WorkerStatus> status;
    VncFrameSlot slot;
    /// Called after each status change and each picture published (empty: the UI polls).
    support::Wake wake;
};

/// Runs one session to its end on the calling thread and publishes the final status: Ended when
/// a connected server hangs up, Failed with a message for any other error (an earlier Failed is
/// kept), and no change when the input queue closed. Never throws. Every status and picture
/// published is followed by a call to `context.wake`.
void run_vnc_worker(VncWorkerContext context) noexcept;

} // namespace remote::rfb
