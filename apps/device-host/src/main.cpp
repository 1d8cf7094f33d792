// remote-device-host: shares this machine's X display with one Remote peer at a time.
// Exit statuses: 0 after SIGINT or SIGTERM, 1 when it cannot start, 2 for bad arguments.

#include <climits>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/AllowList.h"
#include "host/ConsentGate.h"
#include "host/HostOptions.h"
#include "host/HostSession.h"
#include "host/InputInjector.h"
#include "host/PeerSlot.h"
#include "host/ScreenCapture.h"
#include "platform/discovery/Announcement.h"
#include "platform/endpoint/Identity.h"
#include "platform/link/Listener.h"
#include "platform/link/StopSignal.h"

namespace {

using namespace remote::host;

constexpr int kExitStopped = 0;
constexpr int kExitCannotStart = 1;
constexpr int kExitBadArguments = 2;

/// The name announced when neither --name nor the system gives one.
constexpr const char* kFallbackName = "Remote device";

void say(const std::string& text) { std::fprintf(stderr, "remote-device-host: %s\n", text.c_str()); }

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

/// Accepts peers until the listener stops. A peer arriving while another waits or is served
/// is told at once that the device is busy, rather than left to time out in its handshake.
void accept_peers(pemu_link::Listener& listener, PeerSlot& slot) {
    pthread_setname_np(pthread_self(), "remote-host-acc");
    while (true) {
        auto connection = listener.accept();
        if (!connection) {
            if (listener.stopped()) {
                return;
            }
            say(connection.error());
            continue;
        }
        if (auto turned_away = slot.offer(std::move(*connection))) {
            say("turned away device " + turned_away->peer().to_string() + " at " + turned_away->peer_address() +
                ": another peer holds this screen");
            static_cast<void>(turned_away->send(
                pemu_link::host::Disconnected{pemu_link::host::Disconnected::Reason::Other, PeerSlot::kBusyText}));
        }
    }
}

/// Blocks the stop signals in this thread and every thread started after it, so that only
/// the signal thread receives them and no library call is interrupted halfway.
sigset_t block_stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A peer that vanishes mid-send must fail the send, not end the host.
    std::signal(SIGPIPE, SIG_IGN);
    return set;
}

int run(const HostOptions& options) {
    const sigset_t stop_signals = block_stop_signals();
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
    const std::string address = options.listen.address.find(':') != std::string::npos
                                    ? "[" + options.listen.address + "]:" + std::to_string(options.listen.port)
                                    : options.listen.address + ":" + std::to_string(options.listen.port);
    auto listener = pemu_link::Listener::listen(
        std::make_shared<const pemu_endpoint::Identity>(std::move(*identity)), address);
    if (!listener) {
        return cannot_start(listener.error());
    }
    PeerSlot slot;
    std::thread signal_thread([&stop_signals, &slot, stop = *stop, raw = listener->get()] {
        pthread_setname_np(pthread_self(), "remote-host-sig");
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        stop->request();
        raw->stop();
        slot.close();
    });
    std::printf("endpoint %s listening %s\n", own_id.to_string().c_str(), (*listener)->local_address().c_str());
    std::fflush(stdout);
    // Being discoverable is a convenience: without an mDNS daemon peers use the address.
    std::optional<pemu_ui::discovery::Announcement> announcement;
    if (auto published = pemu_ui::discovery::Announcement::publish(announced_name(options), own_id, (*listener)->port())) {
        announcement.emplace(std::move(*published));
    } else {
        say(published.error());
    }
    std::thread accept_thread([&slot, raw = listener->get()] { accept_peers(*raw, slot); });

    ConsentGate consent(std::move(*allowed), {STDIN_FILENO, STDERR_FILENO, std::chrono::seconds(60), (*stop)->fd()});
    const SessionDevices devices{*capture, *injector, consent};
    while (auto connection = slot.take()) {
        static_cast<void>(serve_peer(*connection, devices, **stop));
        connection.reset();
        slot.done();
    }
    signal_thread.join();
    accept_thread.join();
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
