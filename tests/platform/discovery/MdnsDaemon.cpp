/*
 * Brings up a private D-Bus system bus and an mDNS daemon for the discovery tests, and checks
 * whether such a daemon answers. start checks that all three programs exist. It then writes a bus
 * configuration and a loopback-only daemon configuration into a temporary directory, runs
 * dbus-daemon and waits for its socket. Next it points this process at that bus through
 * DBUS_SYSTEM_BUS_ADDRESS and hands over to start_daemon, which polls daemon_running until the
 * daemon settles or exits. The destructor undoes these steps in reverse order.
 */
#include "platform/discovery/MdnsDaemon.h"

#include <sys/stat.h>

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>
#include <dbus/dbus.h>

#include "support/CDeleter.h"

namespace discovery_test {

namespace {

using test_support::find_program;
using test_support::wait_until;
using test_support::write_file;

/// Daemon start-up probes its host name for about a second; a loaded machine under the
/// sanitizers may take many times that.
constexpr auto kStartLimit = std::chrono::seconds(30);

// The policy lets any user connect, own any name and send or receive anything, so the daemon can
// take its name without a system policy. The socket path is pasted into the XML unescaped.
std::string bus_config(const std::string& socket) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
           socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
}

// Loopback only: the tests must not announce anything on a real network.
constexpr const char* kDaemonConfig = R"([server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
)";

// Detects the bus socket appearing; any kind of file at the path counts.
bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

// dbus_shutdown drops libdbus's global state, including the cached system bus address, so the next
// client reads DBUS_SYSTEM_BUS_ADDRESS again.
void forget_bus_address() { dbus_shutdown(); }

// Each call opens a throwaway client on its own simple poll and frees both on return, so it
// answers for the bus named right now. A failed poll or client counts as not running. The state is
// read once, at creation, with no waiting.
bool daemon_running() {
    using PollPtr = support::CHandle<AvahiSimplePoll, &avahi_simple_poll_free>;
    using ClientPtr = support::CHandle<AvahiClient, &avahi_client_free>;
    PollPtr poll(avahi_simple_poll_new());
    if (!poll) {
        return false;
    }
    int error = 0;
    // With no client flags, avahi_client_new fails at once when no daemon owns its name on the
    // bus, rather than waiting for one.
    ClientPtr client(avahi_client_new(avahi_simple_poll_get(poll.get()), AvahiClientFlags{},
                                      [](AvahiClient*, AvahiClientState, void*) {}, nullptr, &error));
    return client && avahi_client_get_state(client.get()) == AVAHI_CLIENT_S_RUNNING;
}

std::unique_ptr<MdnsDaemon> MdnsDaemon::start(std::string* why) {
    // The first missing program ends start with a message containing "not installed", which the
    // test fixture turns into a skip rather than a failure.
    for (const char* program : {"dbus-daemon", "avahi-daemon", "unshare"}) {
        if (!find_program(program)) {
            *why = std::string(program) + " is not installed";
            return nullptr;
        }
    }
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<MdnsDaemon> daemon(new MdnsDaemon());
    daemon->m_dir = std::make_unique<test_support::TempDir>();
    const std::string socket = daemon->m_dir->file("bus");
    write_file(daemon->m_dir->file("bus.conf"), bus_config(socket));
    write_file(daemon->m_dir->file("avahi.conf"), kDaemonConfig);
    daemon->m_bus = std::make_unique<test_support::ChildProcess>(
        std::vector<std::string>{*find_program("dbus-daemon"), "--nofork", "--nopidfile",
                                 "--config-file=" + daemon->m_dir->file("bus.conf")},
        daemon->m_dir->file("bus.log"));
    // The bus listens from the moment its socket exists.
    if (!wait_until([&] { return exists(socket) || !daemon->m_bus->running(); }, kStartLimit) || !exists(socket)) {
        *why = "dbus-daemon did not start: " + test_support::read_file(daemon->m_dir->file("bus.log")).value_or("");
        // The wait ends when the socket appears or the bus exits, or on timeout; the second exists
        // check tells success from the other two. The partly built object is destroyed here, which
        // stops the bus.
        return nullptr;
    }
    daemon->m_bus_address = "unix:path=" + socket;
    // The cached address is dropped before the variable changes, so the clients made next,
    // including daemon_running's, reach the private bus.
    forget_bus_address();
    // The ScopedEnv restores the previous value when the destructor resets it.
    daemon->m_env = std::make_unique<test_support::ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", daemon->m_bus_address.c_str());
    if (!daemon->start_daemon(why)) {
        return nullptr;
    }
    return daemon;
}

bool MdnsDaemon::start_daemon(std::string* why) {
    // Runs are numbered from 1 (avahi-1.log, avahi-2.log after a restart), so a restart keeps the
    // earlier log for diagnosis.
    const std::string log = m_dir->file("avahi-" + std::to_string(++m_daemon_runs) + ".log");
    // A fresh /run in a mount namespace of its own keeps the daemon's fixed pid file private.
    const std::string command = "mount -t tmpfs tmpfs /run && exec " + *find_program("avahi-daemon") +
                                " --no-drop-root --no-chroot --no-rlimits --no-proc-title -f " +
                                m_dir->file("avahi.conf");
    // unshare with private propagation keeps the tmpfs mounted on /run inside this child's
    // namespace. exec replaces the shell, so the tracked child is the daemon itself. The bus
    // address is also passed in the child's environment.
    m_daemon = std::make_unique<test_support::ChildProcess>(
        std::vector<std::string>{*find_program("unshare"), "--mount", "--propagation", "private", "sh", "-c", command},
        log, std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", m_bus_address}});
    // Same shape as the bus wait: the second daemon_running call separates "running" from "exited"
    // and from a timeout. Resetting m_daemon on failure leaves stop_daemon with nothing to do.
    if (!wait_until([&] { return daemon_running() || !m_daemon->running(); }, kStartLimit) || !daemon_running()) {
        *why = "avahi-daemon did not start: " + test_support::read_file(log).value_or("");
        m_daemon.reset();
        return false;
    }
    return true;
}

// A repeated call does nothing, since m_daemon is null after the first.
void MdnsDaemon::stop_daemon() {
    if (m_daemon) {
        m_daemon->stop();
        m_daemon.reset();
    }
}

// The teardown reverses start. The daemon goes first, then the environment is restored, then the
// bus stops. Last, libdbus forgets the private address, so later tests read the restored variable.
MdnsDaemon::~MdnsDaemon() {
    stop_daemon();
    m_env.reset();
    m_bus.reset();
    forget_bus_address();
}

} // namespace discovery_test
