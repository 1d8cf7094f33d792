#include "rfb/VncWorker.h"

#include <fmt/format.h>
#include <pthread.h>
#include <variant>

#include "rfb/RfbClientMessages.h"
#include "rfb/RfbUpdate.h"
#include "rfb/VncPasswordAsk.h"

namespace remote::rfb {

namespace {

using Clock = std::chrono::steady_clock;
using support::WorkerStatus;

/// What ended the session loop: nothing (the input queue closed) or an error. A Stopped error
/// means the queue closed while the worker waited; it leaves the status alone like nothing.
using LoopEnd = std::optional<RfbError>;

RfbResult<void> send_input(RfbConnection& connection, const VncInput& input) {
    if (const auto* pointer = std::get_if<VncPointer>(&input)) {
        return connection.write_all(encode_pointer_event(pointer->buttons, pointer->x, pointer->y));
    }
    const auto& key = std::get<VncKey>(input);
    return connection.write_all(encode_key_event(key.down, key.keysym));
}

/// Sends everything queued. True when the queue is still open, false once it has closed.
RfbResult<bool> drain_input(RfbConnection& connection, support::Receiver<VncCommand>& input) {
    VncCommand command;
    while (true) {
        switch (input.try_receive(command)) {
        case support::TryReceiveStatus::Received:
            for (std::uint8_t i = 0; i < command.count && i < command.inputs.size(); ++i) {
                if (auto r = send_input(connection, command.inputs[i]); !r) {
                    return rfb_fail(r.error());
                }
            }
            break;
        case support::TryReceiveStatus::Empty:
            return true;
        case support::TryReceiveStatus::Closed:
            return false;
        }
    }
}

class SessionLoop {
  public:
    SessionLoop(VncWorkerContext& context, RfbConnection& connection, RfbFramebuffer& fb)
        : m_context(context), m_connection(connection), m_fb(fb) {}

    LoopEnd run() {
        m_last_request = Clock::now();
        while (true) {
            auto open = drain_input(m_connection, m_context.input);
            if (!open) {
                return open.error();
            }
            if (!*open) {
                return std::nullopt;
            }
            auto ready = m_connection.wait_readable(m_context.timing.read_step);
            if (!ready) {
                return ready.error();
            }
            auto step = *ready ? handle_message() : on_silence();
            if (!step) {
                return step.error();
            }
        }
    }

    /// Publishes the framebuffer with its native-format mirror and the rows that changed.
    void publish_picture() {
        const auto changed = m_native.follow(m_fb);
        m_context.slot.publish(m_fb.snapshot(), m_native.snapshot(), changed);
    }

  private:
    RfbResult<void> request_update(bool incremental) {
        m_last_request = Clock::now();
        return m_connection.write_all(encode_update_request(incremental, m_fb.width(), m_fb.height()));
    }

    RfbResult<void> on_silence() {
        if (Clock::now() - m_last_request < m_context.timing.request_interval) {
            return {};
        }
        return request_update(true);
    }

    RfbResult<void> handle_message() {
        auto type = read_u8(m_connection);
        if (!type) {
            return rfb_fail(type.error());
        }
        switch (*type) {
        case static_cast<std::uint8_t>(RfbServerMessage::FramebufferUpdate): {
            auto applied = apply_framebuffer_update(m_connection, m_fb, kClientPixelFormat, m_decoders);
            if (!applied) {
                return rfb_fail(applied.error());
            }
            if (applied->cursor) {
                m_context.slot.publish_cursor(std::move(*applied->cursor));
            }
            if (applied->desktop_name) {
                m_context.slot.publish_desktop_name(std::move(*applied->desktop_name));
            }
            publish_picture();
            support::wake_if_set(m_context.wake);
            // After a resize the whole new desktop is asked for: nothing of it is known yet.
            return request_update(!applied->resized);
        }
        case static_cast<std::uint8_t>(RfbServerMessage::SetColourMapEntries):
            return skip_set_colour_map_entries(m_connection);
        case static_cast<std::uint8_t>(RfbServerMessage::Bell):
            return {};
        case static_cast<std::uint8_t>(RfbServerMessage::ServerCutText):
            return skip_server_cut_text(m_connection);
        default:
            return protocol_fail(fmt::format("unknown server message {}", *type));
        }
    }

    VncWorkerContext& m_context;
    RfbConnection& m_connection;
    RfbFramebuffer& m_fb;
    VncNativePicture m_native;
    /// The zlib streams live as long as the connection: a resize keeps them, as the server's do.
    RfbDecoderState m_decoders;
    Clock::time_point m_last_request;
};

LoopEnd run_session(VncWorkerContext& context) {
    // The input queue's closing is the only stop signal. Its wake hook signals an eventfd that
    // every wait of the connection polls next to the socket, so a dropped handle ends the
    // session promptly in every state: connecting, in the handshake, or in the middle of a
    // message from a server that trickles its bytes.
    auto stop = RfbStopWatch::create([&input = context.input] { return input.senders_gone(); });
    if (!stop) {
        return stop.error();
    }
    context.input.set_wake(stop->wake_hook());
    if (stop->stop_requested()) {
        return std::nullopt; // dropped before the hook was in place
    }
    auto session = connect_asking_password(context.request, context.timing.deadlines, *stop);
    if (!session) {
        return session.error();
    }
    RfbConnection& connection = session->connection;
    connection.set_stall_limit(context.timing.stall_limit);
    RfbFramebuffer fb = RfbFramebuffer::create(session->init.width, session->init.height);
    if (auto r = connection.write_all(encode_update_request(false, fb.width(), fb.height())); !r) {
        return r.error();
    }
    context.status.with_locked([](WorkerStatus& status) {
        if (!status.is_failed()) {
            status = WorkerStatus::connected();
        }
    });
    context.slot.publish_desktop_name(std::move(session->init.name));
    SessionLoop loop(context, connection, fb);
    loop.publish_picture();
    support::wake_if_set(context.wake);
    return loop.run();
    // The connection closes here, before the final status is published.
}

void publish_end(const support::Cell<WorkerStatus>& status, const RfbError& error) {
    status.with_locked([&](WorkerStatus& current) {
        if (current.is_failed()) {
            return; // the first failure message stays
        }
        if (error.kind == RfbError::Kind::EndOfStream && current.kind == WorkerStatus::Kind::Connected) {
            current = WorkerStatus::ended();
        } else {
            current = WorkerStatus::failed(error.message);
        }
    });
}

} // namespace

void run_vnc_worker(VncWorkerContext context) noexcept {
    ::pthread_setname_np(::pthread_self(), "remote-vnc");
    LoopEnd end;
    try {
        end = run_session(context);
    } catch (const std::exception& error) {
        end = RfbError::io(fmt::format("VNC session stopped: {}", error.what()));
    } catch (...) {
        end = RfbError::io("VNC session stopped: unknown error");
    }
    if (end && end->kind != RfbError::Kind::Stopped) {
        try {
            publish_end(context.status, *end);
        } catch (...) {
            // Copying the message failed (out of memory); the status cannot be told more.
        }
        support::wake_if_set(context.wake);
    }
}

} // namespace remote::rfb
