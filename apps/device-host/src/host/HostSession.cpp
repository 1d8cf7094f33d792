#include "host/HostSession.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "host/ClientInbox.h"
#include "host/PeerSlot.h"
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
/// The longest line read at once from the host's terminal during a session.
constexpr std::size_t kMaxOperatorLine = 256;

void say(const std::string& text) {
    std::fprintf(stderr, "remote-device-host: %s\n", text.c_str());
}

class Streaming {
  public:
    Streaming(pemu_link::HostConnection& connection, SessionDevices devices, ClientInbox& inbox,
              const pemu_link::StopSignal& stop, int operator_input)
        : m_connection(connection), m_devices(devices), m_inbox(inbox), m_stop(stop),
          m_operator_input(operator_input) {}

    SessionEnd run() {
        m_encoder.request_key_frame();
        // Everything the screen shows now goes out as the first key frame.
        static_cast<void>(m_devices.capture.take_changes());
        if (auto sent = send_screen(true); !sent) {
            return *sent.error_or_end;
        }
        while (true) {
            if (m_stop.requested()) {
                static_cast<void>(m_connection.send(
                    host_msg::Disconnected{host_msg::Disconnected::Reason::Shutdown, {}}, kGoodbyeLimit));
                return SessionEnd::Stopped;
            }
            if (operator_ends_session()) {
                say("the session was ended on this terminal");
                static_cast<void>(m_connection.send(
                    host_msg::Disconnected{host_msg::Disconnected::Reason::Refused, {}}, kGoodbyeLimit));
                return SessionEnd::Revoked;
            }
            if (auto end = handle_messages()) {
                return *end;
            }
            if (m_devices.indicator != nullptr) {
                m_devices.indicator->keep_on_top();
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

    /// Whether the host's user typed the line that ends the session. Reads only what is there;
    /// a terminal that closed is not watched any more.
    bool operator_ends_session() {
        // A host moved to the background must not read its terminal, or the terminal stops it.
        if (m_operator_input < 0 || !terminal_is_ours(m_operator_input)) {
            return false;
        }
        pollfd entry{m_operator_input, POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0) {
            return false;
        }
        // Line input: one read returns at most one line.
        char line[kMaxOperatorLine] = {};
        const ssize_t got = ::read(m_operator_input, line, sizeof line);
        if (got <= 0) {
            if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                m_operator_input = -1;
            }
            return false;
        }
        std::string text(line, static_cast<std::size_t>(got));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
            text.pop_back();
        }
        return text == kEndSessionKey;
    }

    void wait() {
        std::array<pollfd, 4> fds{
            pollfd{m_devices.capture.connection_fd(), POLLIN, 0}, pollfd{m_inbox.fd(), POLLIN, 0},
            pollfd{m_stop.fd(), POLLIN, 0},
            pollfd{terminal_is_ours(m_operator_input) ? m_operator_input : -1, POLLIN, 0}};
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
            static_cast<void>(m_connection.send(host_msg::Disconnected{
                host_msg::Disconnected::Reason::Other, "The shared screen could not be encoded"}));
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
    int m_operator_input = -1;
    StreamEncoder m_encoder;
    std::uint32_t m_sent_width = 0;
    std::uint32_t m_sent_height = 0;
};

} // namespace

std::string address_without_port(const std::string& address) {
    if (address.starts_with('[')) {
        const auto close = address.find(']');
        return close == std::string::npos ? address : address.substr(1, close - 1);
    }
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || address.find(':') != colon) {
        return {};
    }
    return address.substr(0, colon);
}

SessionEnd serve_peer(pemu_link::HostConnection& connection, SessionDevices devices,
                      const pemu_link::StopSignal& stop, const SessionControls& controls) {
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
    // What a peer sends before it is let in is never applied: it is read and dropped here.
    auto drop_early_messages = [&] {
        while (auto message = (*inbox)->take()) {
            left = left || std::holds_alternative<client_msg::Close>(*message);
        }
        left = left || (*inbox)->ended().has_value();
        return !left;
    };
    const ConsentGate::PeerWatch watch{(*inbox)->fd(), drop_early_messages, controls.preempt};
    const bool consented =
        devices.consent.admit(connection.peer(), address_without_port(connection.peer_address()), watch);
    const bool preempted =
        consented ? (controls.admitted && !controls.admitted()) : (controls.preempt >= 0 && [&] {
            pollfd entry{controls.preempt, POLLIN, 0};
            return ::poll(&entry, 1, 0) > 0;
        }());
    if (preempted) {
        say("device " + peer + " gave way to a device in the allow list");
        static_cast<void>(connection.send(
            host_msg::Disconnected{host_msg::Disconnected::Reason::Other, PeerSlot::kBusyText},
            kGoodbyeLimit));
        return SessionEnd::Preempted;
    }
    if (!consented) {
        if (left) {
            say("device " + peer + " left before it was let in");
            return SessionEnd::PeerLeft;
        }
        if (stop.requested()) {
            static_cast<void>(connection.send(
                host_msg::Disconnected{host_msg::Disconnected::Reason::Shutdown, {}}, kGoodbyeLimit));
            return SessionEnd::Stopped;
        }
        say("refused device " + peer + " at " + connection.peer_address());
        static_cast<void>(
            connection.send(host_msg::Disconnected{host_msg::Disconnected::Reason::Refused, {}}));
        return SessionEnd::Refused;
    }
    // Input the peer sent while it waited, still on its way to us when the answer came, is
    // dropped too: the peer could not have seen the screen it was meant for.
    (*inbox)->discard_received_input();
    if (!drop_early_messages()) {
        say("device " + peer + " left before it was let in");
        return SessionEnd::PeerLeft;
    }
    const int operator_input = terminal_is_ours(controls.operator_input) ? controls.operator_input : -1;
    say("device " + peer + " connected from " + connection.peer_address());
    say("sharing this screen with device " + connection.peer().to_grouped_string() + " at " +
        connection.peer_address() +
        (operator_input >= 0 ? std::string("; type ") + kEndSessionKey + " and Enter here to end it"
                             : std::string("; stop the host to end it")));
    if (devices.indicator != nullptr) {
        devices.indicator->show();
    }
    const SessionEnd end = Streaming(connection, devices, **inbox, stop, operator_input).run();
    devices.injector.release_all();
    if (devices.indicator != nullptr) {
        devices.indicator->hide();
    }
    say("device " + peer + " left");
    say("this screen is no longer shared");
    return end;
}

} // namespace remote::host
