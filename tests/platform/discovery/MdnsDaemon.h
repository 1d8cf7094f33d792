#pragma once

// A private mDNS daemon for tests: its own D-Bus system bus (a dbus-daemon with a small
// configuration that lets the daemon own its name) and an avahi-daemon on the loopback interface
// only, so nothing is announced beyond this machine. The test process is pointed at the private
// bus through DBUS_SYSTEM_BUS_ADDRESS while the fixture lives.
//
// avahi-daemon keeps its pid file and socket at a fixed path under /run; it runs in a mount
// namespace of its own with a fresh /run, so tests running side by side (or a daemon of the
// machine) do not stop each other. Daemons running side by side still hear each other on the
// loopback interface, so tests use names and endpoint ids of their own.

#include <memory>
#include <optional>
#include <string>

#include "fixtures/ScopedEnv.h"
#include "fixtures/TestSupport.h"

namespace discovery_test {

class MdnsDaemon {
  public:
    /// Starts the bus and the daemon and waits until the daemon runs; nothing, with `why` set,
    /// when a program is missing or the daemon cannot be run here.
    static std::unique_ptr<MdnsDaemon> start(std::string* why);
    ~MdnsDaemon();
    MdnsDaemon(const MdnsDaemon&) = delete;
    MdnsDaemon& operator=(const MdnsDaemon&) = delete;

    /// Ends the daemon (the bus stays): clients see it go away.
    void stop_daemon();
    /// Starts the daemon again on the same bus and waits until it runs.
    bool start_daemon(std::string* why);

    [[nodiscard]] const std::string& bus_address() const { return m_bus_address; }

  private:
    MdnsDaemon() = default;

    std::unique_ptr<test_support::TempDir> m_dir;
    std::string m_bus_address;
    std::unique_ptr<test_support::ChildProcess> m_bus;
    std::unique_ptr<test_support::ScopedEnv> m_env;
    std::unique_ptr<test_support::ChildProcess> m_daemon;
    int m_daemon_runs = 0;
};

/// The D-Bus library reads the system bus address from the environment once per process and
/// keeps it; a test that points the process at another bus first makes it forget. Call only when
/// no D-Bus connection of this process is open.
void forget_bus_address();

/// True when an mDNS daemon answers on the system bus named by the environment and has
/// finished settling its host name.
bool daemon_running();

} // namespace discovery_test
