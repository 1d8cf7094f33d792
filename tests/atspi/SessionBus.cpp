#include "atspi/SessionBus.h"

#include <chrono>
#include <map>
#include <sys/stat.h>

namespace test_support {

namespace {

/// How long the daemon may take to answer its first call.
constexpr auto kReadyLimit = std::chrono::seconds(20);

} // namespace

std::unique_ptr<SessionBus> SessionBus::start(std::string* why) {
    const auto daemon = find_program("dbus-daemon");
    const auto send = find_program("dbus-send");
    if (!daemon || !send) {
        if (why != nullptr) {
            *why = "dbus-daemon or dbus-send is not installed";
        }
        return nullptr;
    }
    std::unique_ptr<SessionBus> bus(new SessionBus());
    bus->m_dir = std::make_unique<TempDir>();
    bus->m_address = "unix:path=" + bus->m_dir->file("bus");
    // The services the bus starts keep their sockets in the runtime folder (the accessibility
    // bus at "at-spi/bus" in it); a private one keeps buses of tests running side by side apart.
    const std::string runtime = bus->m_dir->file("run");
    ::mkdir(runtime.c_str(), 0700);
    bus->m_daemon = std::make_unique<ChildProcess>(
        std::vector<std::string>{*daemon, "--session", "--nofork", "--nopidfile", "--address=" + bus->m_address},
        bus->m_dir->file("daemon.log"), std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime}});
    const bool ready = wait_until(
        [&] {
            return !bus->m_daemon->running() ||
                   run_command({*send, "--bus=" + bus->m_address, "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"}) == 0;
        },
        kReadyLimit);
    if (!ready || !bus->m_daemon->running()) {
        if (why != nullptr) {
            *why = "the session bus did not come up: " + read_file(bus->m_dir->file("daemon.log")).value_or("");
        }
        return nullptr;
    }
    return bus;
}

} // namespace test_support
