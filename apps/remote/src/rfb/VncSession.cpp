/*
 * Starts a VNC session's worker thread and gives the UI thread non-blocking access to it. start
 * builds the input channel, the status cell and the frame slot, then moves the receiving end with
 * the cell and slot into a detached thread running run_vnc_worker. The handle keeps the sender and
 * the same cell and slot. Input reaches the worker through the bounded channel; pictures come back
 * through the slot, filtered by the last generation taken.
 */
#include "rfb/VncSession.h"

#include <system_error>
#include <thread>

#include "rfb/VncWorker.h"
#include "support/Env.h"

namespace remote::rfb {

VncRequest VncRequest::from_environment(std::string host, std::uint16_t port) {
    // The two trailing braces leave secrets and picture defaulted, so without a source nothing is
    // asked.
    return VncRequest{std::move(host), port, support::env_text("REMOTE_VNC_PASSWORD"), {}, {}};
}

support::Result<VncSession> VncSession::start(VncRequest request, const VncTiming& timing,
                                              support::Wake wake) {
    auto [sender, receiver] = support::make_channel<VncCommand>(kVncInputQueueCapacity);
    support::Cell<support::WorkerStatus> status(support::WorkerStatus::connecting());
    VncFrameSlot slot;
    VncWorkerContext context{std::move(request), timing, std::move(receiver), status, slot, std::move(wake)};
    try {
        std::thread worker(run_vnc_worker, std::move(context));
        // Once detached, the worker learns to stop only when the handle's sender is dropped.
        worker.detach();
    } catch (const std::system_error& error) {
        return support::fail(error.code().message());
    }
    return VncSession(std::move(sender), std::move(status), std::move(slot));
}

support::Result<void> VncSession::submit_command(VncCommand command) {
    // try_send never blocks, so a queue already holding 256 commands fails at once.
    switch (m_input.try_send(command)) {
    case support::TrySendStatus::Sent:
        return {};
    case support::TrySendStatus::Full:
        return support::fail(kVncInputBusyMessage);
    case support::TrySendStatus::Closed:
        return support::fail(kVncInputClosedMessage);
    }
    return support::fail(kVncInputClosedMessage);
}

support::Result<void> VncSession::submit(VncInput input) {
    // Count 1: the worker sends only the first slot and skips the default second one.
    return submit_command(VncCommand{{input, VncInput{}}, 1});
}

support::Result<void> VncSession::submit_key_press(std::uint32_t keysym) {
    // Press and release share one command, so both are queued or neither is.
    return submit_command(VncCommand{{VncKey{true, keysym}, VncKey{false, keysym}}, 2});
}

std::optional<VncPicture> VncSession::take_newer_picture() {
    // Both take methods share m_last_generation, so taking a picture hides a frame of the same
    // generation, and the reverse.
    auto picture = m_slot.take_picture_if_newer(m_last_generation);
    if (picture) {
        m_last_generation = picture->native.generation();
    }
    return picture;
}

std::optional<RfbFramebuffer> VncSession::take_newer_frame() {
    auto frame = m_slot.take_if_newer(m_last_generation);
    if (frame) {
        m_last_generation = frame->generation();
    }
    return frame;
}

} // namespace remote::rfb
