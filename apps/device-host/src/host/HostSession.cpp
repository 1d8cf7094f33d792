#include "host/HostSession.h"

#include <poll.h>

#include <array>
#include <cstdio>

#include "host/ClientInbox.h"
#include "host/StreamEncoder.h"
#include "support/Overloaded.h"

namespace remote::host {

namespace {

using Clock = StreamEncoder::Clock;
namespace host_msg = pemu_link::host;
namespace client_msg = pemu_link::client;

/// The longest the loop sleeps with nothing happening: the encoder's periodic key frame is
/// checked at this pace.
constexpr int kIdleWakeMs = 250;

void say(const std::string& text) { std::fprintf(stderr, "remote-device-host: %s\n", text.c_str()); }

class Streaming {
  public:
    Streaming(pemu_link::HostConnection& connection, SessionDevices devices, ClientInbox& inbox,
              const pemu_link::StopSignal& stop)
        : m_connection(connection), m_devices(devices), m_inbox(inbox), m_stop(stop) {}

    SessionEnd run() {
        m_encoder.request_key_frame();
        // Everything the screen shows now goes out as the first key frame.
        static_cast<void>(m_devices.capture.take_changes());
        if (auto sent = send_screen(true); !sent) {
            return *sent.error_or_end;
        }
        while (true) {
            if (m_stop.requested()) {
                static_cast<void>(m_connection.send(host_msg::Disconnected{host_msg::Disconnected::Reason::Shutdown, {}}));
                return SessionEnd::Stopped;
            }
            if (auto end = handle_messages()) {
                return *end;
            }
            const bool changed = m_devices.capture.take_changes();
            if (auto sent = send_screen(changed); !sent) {
                return *sent.error_or_end;
            }
            wait();
        }
    }

  private:
    struct Sent {
        std::optional<SessionEnd> error_or_end;
        explicit operator bool() const { return !error_or_end; }
    };

    void wait() {
        std::array<pollfd, 3> fds{pollfd{m_devices.capture.connection_fd(), POLLIN, 0},
                                  pollfd{m_inbox.fd(), POLLIN, 0}, pollfd{m_stop.fd(), POLLIN, 0}};
        // Events Xlib already read off the socket do not make it readable again.
        const int timeout = m_devices.capture.has_queued_events() ? 0 : kIdleWakeMs;
        ::poll(fds.data(), fds.size(), timeout);
    }

    std::optional<SessionEnd> handle_messages() {
        while (auto message = m_inbox.take()) {
            std::optional<SessionEnd> end;
            std::visit(support::Overloaded{
                           [&](const client_msg::Input& input) {
                               m_devices.injector.apply(input.input, m_devices.capture.width(),
                                                        m_devices.capture.height());
                           },
                           [&](const client_msg::KeyFrameRequest&) { m_encoder.request_key_frame(); },
                           [&](const client_msg::Close&) { end = SessionEnd::PeerLeft; },
                       },
                       *message);
            if (end) {
                return end;
            }
        }
        if (auto why = m_inbox.ended()) {
            say("the peer's connection ended: " + *why);
            return SessionEnd::PeerLeft;
        }
        return std::nullopt;
    }

    Sent send_screen(bool changed) {
        auto picture = m_devices.capture.grab();
        if (!picture) {
            // A resize between our events and the copy; the next turn captures the new size.
            return {};
        }
        auto unit = m_encoder.encode(*picture, changed, Clock::now());
        if (!unit) {
            say(unit.error());
            static_cast<void>(m_connection.send(host_msg::Disconnected{host_msg::Disconnected::Reason::Other,
                                                                       "The shared screen could not be encoded"}));
            return {SessionEnd::Failed};
        }
        if (!unit->has_value() || (*unit)->empty()) {
            return {};
        }
        if (m_encoder.width() != m_sent_width || m_encoder.height() != m_sent_height) {
            m_sent_width = m_encoder.width();
            m_sent_height = m_encoder.height();
            if (!m_connection.send(host_msg::Connected{m_sent_width, m_sent_height})) {
                return {SessionEnd::PeerLeft};
            }
        }
        if (auto sent = m_connection.send(host_msg::Frame{std::move(**unit)}); !sent) {
            say("sending to the peer failed: " + sent.error());
            return {SessionEnd::PeerLeft};
        }
        return {};
    }

    pemu_link::HostConnection& m_connection;
    SessionDevices m_devices;
    ClientInbox& m_inbox;
    const pemu_link::StopSignal& m_stop;
    StreamEncoder m_encoder;
    std::uint32_t m_sent_width = 0;
    std::uint32_t m_sent_height = 0;
};

} // namespace

SessionEnd serve_peer(pemu_link::HostConnection& connection, SessionDevices devices, const pemu_link::StopSignal& stop) {
    const std::string peer = connection.peer().to_string();
    if (!connection.send(host_msg::Waiting{})) {
        return SessionEnd::PeerLeft;
    }
    // Listening starts before the question, so a peer that leaves while it is on the terminal
    // ends it instead of leaving the user to answer for nobody.
    auto inbox = ClientInbox::start(connection);
    if (!inbox) {
        say(inbox.error());
        return SessionEnd::Failed;
    }
    bool left = false;
    const ConsentGate::PeerWatch watch{(*inbox)->fd(), [&] {
                                           // What a peer sends before it is let in is not applied.
                                           while (auto message = (*inbox)->take()) {
                                               left = left || std::holds_alternative<client_msg::Close>(*message);
                                           }
                                           left = left || (*inbox)->ended().has_value();
                                           return !left;
                                       }};
    if (!devices.consent.admit(connection.peer(), watch)) {
        if (left) {
            say("device " + peer + " left before it was let in");
            return SessionEnd::PeerLeft;
        }
        say("refused device " + peer + " at " + connection.peer_address());
        static_cast<void>(connection.send(host_msg::Disconnected{host_msg::Disconnected::Reason::Refused, {}}));
        return SessionEnd::Refused;
    }
    say("device " + peer + " connected from " + connection.peer_address());
    const SessionEnd end = Streaming(connection, devices, **inbox, stop).run();
    devices.injector.release_all();
    say("device " + peer + " left");
    return end;
}

} // namespace remote::host
