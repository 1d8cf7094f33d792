// remote-device-host: shares this machine's X display with one Remote peer at a time.
// Exit statuses: 0 after SIGINT, SIGTERM or SIGHUP, 1 when it cannot start, 2 for bad arguments.
// Standard output carries one line, "endpoint ID listening ADDRESS"; everything else goes to
// standard error.

#include <array>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/AllowList.h"
#include "host/ConsentGate.h"
#include "host/HandshakeGate.h"
#include "host/HostOptions.h"
#include "host/HostSession.h"
#include "host/InputInjector.h"
#include "host/PeerSlot.h"
#include "host/ScreenCapture.h"
#include "host/SessionIndicator.h"
#include "platform/discovery/Announcement.h"
#include "platform/endpoint/Identity.h"
#include "platform/link/Listener.h"
#include "platform/link/StopSignal.h"
#include "platform/network/Meeting.h"
#include "platform/network/NetworkSettings.h"
#include "support/UniqueFd.h"

namespace {

using namespace remote::host;

constexpr int kExitStopped = 0;
constexpr int kExitCannotStart = 1;
constexpr int kExitBadArguments = 2;

/// The name announced when neither --name nor the system gives one.
constexpr const char* kFallbackName = "Remote device";

void say(const std::string& text) {
    std::fprintf(stderr, "remote-device-host: %s\n", text.c_str());
}

int cannot_start(const std::string& why) {
    say(why);
    return kExitCannotStart;
}

/// The name peers see on the local network: --name, else this machine's host name.
std::string announced_name(const HostOptions& options) {
    if (!options.name.empty()) {
        return options.name;
    }
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return kFallbackName;
    }
    return name;
}

/// Tells a peer that another holds the screen, briefly: it may not be reading.
void turn_away(pemu_link::HostConnection& peer) {
    say("turned away device " + peer.peer().to_string() + " at " + peer.peer_address() +
        ": another peer holds this screen");
    static_cast<void>(peer.send(
        pemu_link::host::Disconnected{pemu_link::host::Disconnected::Reason::Other, PeerSlot::kBusyText},
        kGoodbyeLimit));
}

/// Accepts peers until the listener stops. Each handshake runs on a thread of its own, within
/// the gate's limits, so a connection that stays silent holds up nobody else. A peer arriving
/// while another waits or is served is told at once that the device is busy, unless it is
/// pinned and the other still waits for consent.
void accept_peers(pemu_link::Listener& listener, PeerSlot& slot, HandshakeGate& gate,
                  const ConsentGate& consent) {
    pthread_setname_np(pthread_self(), "remote-host-acc");
    while (true) {
        auto pending = listener.accept_pending();
        if (!pending) {
            if (listener.stopped()) {
                return;
            }
            say(pending.error());
            continue;
        }
        auto ticket = gate.enter(pending->host());
        if (!ticket) {
            say("let go of the connection from " + pending->address() + ": too many handshakes are running");
            continue;
        }
        try {
            std::thread([&listener, &slot, &consent, ticket = std::move(*ticket),
                         peer = std::move(*pending)]() mutable {
                pthread_setname_np(pthread_self(), "remote-host-hs");
                if (auto connection = listener.handshake(std::move(peer))) {
                    const bool pinned = consent.is_pinned((*connection)->peer());
                    if (auto turned_away = slot.offer(std::move(*connection), pinned);
                        turned_away && !listener.stopped()) {
                        turn_away(*turned_away);
                    }
                } else if (!listener.stopped()) {
                    say(connection.error());
                }
                ticket.release();
            }).detach();
        } catch (const std::system_error& error) {
            say(std::string("cannot start a handshake thread: ") + error.what());
        }
    }
}

/// Registers on the rendezvous when network.conf names one, so windows beyond the local network
/// can meet this host; sessions met there join the same slot as those accepted directly.
/// Without settings, or when the broker cannot be reached, the host serves the network it is on.
std::unique_ptr<pemu_network::RendezvousResponder>
register_on_rendezvous(std::shared_ptr<const pemu_endpoint::Identity> identity, PeerSlot& slot,
                       const ConsentGate& consent, const pemu_link::Listener& listener) {
    const auto settings_path = pemu_network::NetworkSettings::default_path();
    if (!settings_path) {
        return nullptr;
    }
    auto settings = pemu_network::NetworkSettings::load(*settings_path);
    if (!settings) {
        say(settings.error() + "; not reachable beyond the local network");
        return nullptr;
    }
    for (const auto& problem : settings->problems) {
        say(problem);
    }
    auto plan = pemu_network::MeetingPlan::from(*settings);
    if (!plan) {
        return nullptr;
    }
    auto deliver = [&slot, &consent, &listener](std::unique_ptr<pemu_link::HostConnection> connection,
                                                pemu_network::IcePath path) {
        say("device " + connection->peer().to_string() + " met this host through the rendezvous; path " +
            pemu_network::path_name(path));
        const bool pinned = consent.is_pinned(connection->peer());
        if (auto turned_away = slot.offer(std::move(connection), pinned);
            turned_away && !listener.stopped()) {
            turn_away(*turned_away);
        }
    };
    auto responder = pemu_network::RendezvousResponder::start(
        std::move(identity), *plan,
        [&consent](const pemu_endpoint::EndpointId& peer) { return consent.may_answer_offer(peer); },
        std::move(deliver), [](const std::string& text) { say(text); });
    if (!responder) {
        say(responder.error() + "; not reachable beyond the local network");
        return nullptr;
    }
    say("registered on the rendezvous broker " + plan->rendezvous.server.to_string());
    return std::move(*responder);
}

/// SIGINT, SIGTERM and SIGHUP, blocked in this thread and every thread started after it, so
/// that only the signal thread receives them and no library call is interrupted halfway.
sigset_t block_stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A peer that vanishes mid-send must fail the send, not end the host.
    std::signal(SIGPIPE, SIG_IGN);
    return set;
}

/// Waits for the stop signals. The first stops the host: the session ends at once (its peer
/// is told within kGoodbyeLimit, and a connection still blocked after that is cut), held input
/// is released and the host exits. A second signal exits at once. Returns when `finished`
/// turns readable. `incoming` is a signalfd for the stop signals.
void watch_signals(const support::UniqueFd& incoming, int finished, pemu_link::StopSignal& stop,
                   pemu_link::Listener& listener, PeerSlot& slot) {
    pthread_setname_np(pthread_self(), "remote-host-sig");
    bool stopping = false;
    while (true) {
        std::array<pollfd, 2> fds{pollfd{incoming.get(), POLLIN, 0}, pollfd{finished, POLLIN, 0}};
        const int timeout =
            stopping ? static_cast<int>(std::chrono::milliseconds(kGoodbyeLimit).count()) : -1;
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (ready == 0) {
            // The session did not end within the goodbye limit: its peer stopped reading.
            slot.stop_current();
            continue;
        }
        signalfd_siginfo info{};
        if (::read(incoming.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
            continue;
        }
        if (stopping) {
            std::_Exit(kExitStopped);
        }
        stopping = true;
        say("stopping");
        stop.request();
        listener.stop();
        slot.close();
    }
}

int run(const HostOptions& options) {
    const sigset_t stop_signals = block_stop_signals();
    support::UniqueFd signals(::signalfd(-1, &stop_signals, SFD_CLOEXEC));
    support::UniqueFd finished(::eventfd(0, EFD_CLOEXEC));
    if (!signals || !finished) {
        return cannot_start("cannot make the descriptors that watch for stop signals");
    }
    auto identity_path = pemu_endpoint::Identity::default_path();
    if (!identity_path) {
        return cannot_start(identity_path.error());
    }
    auto identity = pemu_endpoint::Identity::load_or_create(*identity_path);
    if (!identity) {
        return cannot_start(identity.error());
    }
    auto allow_path = AllowList::default_path();
    if (!allow_path) {
        return cannot_start(allow_path.error());
    }
    auto allowed = AllowList::load(*allow_path);
    if (!allowed) {
        return cannot_start(allowed.error());
    }
    if (auto saved = allowed->add_and_save(options.allow); !saved) {
        return cannot_start(saved.error());
    }
    auto capture = ScreenCapture::create(options.display);
    if (!capture) {
        return cannot_start(capture.error());
    }
    auto injector = InputInjector::create(options.display);
    if (!injector) {
        return cannot_start(injector.error());
    }
    auto stop = pemu_link::StopSignal::create();
    if (!stop) {
        return cannot_start(stop.error());
    }
    const pemu_endpoint::EndpointId own_id = identity->id();
    const std::string address =
        options.listen.address.find(':') != std::string::npos
            ? "[" + options.listen.address + "]:" + std::to_string(options.listen.port)
            : options.listen.address + ":" + std::to_string(options.listen.port);
    auto shared_identity = std::make_shared<const pemu_endpoint::Identity>(std::move(*identity));
    auto listener = pemu_link::Listener::listen(shared_identity, address);
    if (!listener) {
        return cannot_start(listener.error());
    }
    PeerSlot slot;
    std::thread signal_thread([&signals, &slot, &finished, stop = *stop, raw = listener->get()] {
        watch_signals(signals, finished.get(), *stop, *raw, slot);
    });
    std::printf("endpoint %s listening %s\n", own_id.to_string().c_str(),
                (*listener)->local_address().c_str());
    std::fflush(stdout);
    // Being discoverable is a convenience: without an mDNS daemon peers use the address.
    std::optional<pemu_ui::discovery::Announcement> announcement;
    if (auto published =
            pemu_ui::discovery::Announcement::publish(announced_name(options), own_id, (*listener)->port())) {
        announcement.emplace(std::move(*published));
    } else {
        say(published.error());
    }
    // The question and the key that ends a session use the terminal only when the host is in
    // its foreground: a host started in the background behaves as one without a terminal.
    // (Checked again before each use, as the host may be moved between foreground and background.)
    ConsentGate consent(std::move(*allowed),
                        {STDIN_FILENO, STDERR_FILENO, std::chrono::seconds(60), (*stop)->fd()});
    HandshakeGate gate;
    auto rendezvous = register_on_rendezvous(shared_identity, slot, consent, **listener);
    std::thread accept_thread(
        [&slot, &gate, &consent, raw = listener->get()] { accept_peers(*raw, slot, gate, consent); });

    // The indicator is for whoever sits at the shared screen; without it sessions still run.
    std::optional<SessionIndicator> indicator;
    if (auto made = SessionIndicator::create(options.display)) {
        indicator.emplace(std::move(*made));
    } else {
        say("no indicator on the shared screen: " + made.error());
    }
    const SessionDevices devices{*capture, *injector, consent, indicator ? &*indicator : nullptr};
    const SessionControls controls{slot.preempt_fd(), [&slot] { return slot.admitted(); }, STDIN_FILENO};
    while (auto connection = slot.take()) {
        static_cast<void>(serve_peer(*connection, devices, **stop, controls));
        slot.done();
        connection.reset();
    }
    // Meetings in progress end with the responder, before the slot they deliver to goes away.
    rendezvous.reset();
    accept_thread.join();
    gate.wait_idle();
    const std::uint64_t one = 1;
    static_cast<void>(::write(finished.get(), &one, sizeof one));
    signal_thread.join();
    return kExitStopped;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto options = parse_host_options(args);
    if (!options) {
        std::fprintf(stderr, "remote-device-host: %s\n%s", options.error().c_str(), host_usage().c_str());
        return kExitBadArguments;
    }
    if (options->help) {
        std::fputs(host_usage().c_str(), stdout);
        return 0;
    }
    return run(*options);
}
