/*
 * Starts a private mosquitto broker for a test on a random 127.x.y.z address and a port the system
 * picked there. It writes the broker's configuration into the given folder and polls until the
 * broker accepts TCP connections. free_port_on binds to port 0, reads back the assigned port and
 * releases it, so another process can take that port first. start therefore retries with a new
 * address and port up to kStartAttempts times. If every attempt fails, it reports the log of the
 * last one.
 */
#include "TestBroker.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "support/UniqueFd.h"

namespace test_support {

namespace {

/// A port handed out and then released can be taken by someone else before the broker binds
/// it; the next try picks another.
constexpr int kStartAttempts = 5;

// Opens a TCP connection to see whether anything listens there; the descriptor is closed when fd
// goes out of scope.
bool accepts_connections(const std::string& host, std::uint16_t port) {
    support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace

std::string random_loopback_address() {
    std::random_device device;
    // Each of the three low octets is drawn from 1 to 254, so none is 0 or 255.
    std::uniform_int_distribution<int> byte(1, 254);
    return "127." + std::to_string(byte(device)) + "." + std::to_string(byte(device)) + "." +
           std::to_string(byte(device));
}

support::Result<std::uint16_t> free_port_on(const std::string& host, int type) {
    support::UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    // Zero-initialised, so sin_port is 0 and bind lets the system choose a free port, which
    // getsockname then reports.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    socklen_t size = sizeof address;
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return support::fail("cannot pick a port on " + host + ": " + std::strerror(errno));
    }
    return ntohs(address.sin_port);
}

support::Result<std::unique_ptr<TestBroker>> TestBroker::start(const std::string& folder,
                                                               const std::string& extra_config) {
    auto program = find_program("mosquitto");
    if (!program) {
        return support::fail("mosquitto is not installed");
    }
    std::string log;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // Built with new because the constructor is private.
        std::unique_ptr<TestBroker> broker(new TestBroker());
        broker->m_host = random_loopback_address();
        auto port = free_port_on(broker->m_host, SOCK_STREAM);
        // A failure to pick a port ends start at once instead of using up another attempt.
        if (!port) {
            return support::fail(port.error());
        }
        broker->m_port = *port;
        const std::string config = folder + "/mosquitto.conf";
        const std::string log_path = folder + "/mosquitto.log";
        write_file(config,
                   "listener " + std::to_string(broker->m_port) + " " + broker->m_host + "\n" +
                       "allow_anonymous true\n"
                       "persistence false\n"
                       "log_dest stderr\n"
                       "log_type all\n" +
                       extra_config,
                   0600);
        broker->m_process =
            std::make_unique<ChildProcess>(std::vector<std::string>{*program, "-c", config}, log_path);
        // Polling also ends when the process exits, so a broker that failed at startup is not
        // waited on until wait_until gives up.
        const bool up = wait_until([&] {
            return !broker->m_process->running() || accepts_connections(broker->m_host, broker->m_port);
        });
        if (up && broker->m_process->running()) {
            return broker;
        }
        // Only the last attempt's log is kept for the failure message.
        log = read_file(log_path).value_or("");
        broker->m_process->stop();
    }
    return support::fail("mosquitto did not start: " + log);
}

} // namespace test_support
