#pragma once

// A TCP relay on loopback that the test controls: it forwards each connection to a target port
// until the test makes the links go silent, and it can refuse new connections for a while, so a
// test can drop a live link the way a network does, without the peers saying anything.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ssh_test {

class TcpRelay {
  public:
    /// Listens on a port the system picks and relays to 127.0.0.1:`target_port`.
    static std::unique_ptr<TcpRelay> start(std::uint16_t target_port, std::string* why_not);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    /// Every link open now stops carrying bytes either way, and stays open: a silent drop.
    void silence_links();
    /// While false, a new connection is accepted and closed at once.
    void set_accepting(bool accepting) { m_accepting = accepting; }
    /// Connections accepted so far (refused ones included).
    [[nodiscard]] int accepted() const { return m_accepted; }

  private:
    TcpRelay() = default;
    void serve();

    struct Link {
        int client = -1;
        int server = -1;
        bool silent = false;
    };

    std::uint16_t m_target = 0;
    std::uint16_t m_port = 0;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_accepting{true};
    std::atomic<int> m_accepted{0};
    std::mutex m_mutex;
    std::vector<Link> m_links;
    std::thread m_thread;
};

} // namespace ssh_test
