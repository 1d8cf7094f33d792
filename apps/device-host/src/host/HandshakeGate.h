#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace remote::host {

/// Counts the handshakes running at once, overall and per source address, so connections that
/// stay silent cannot use up the host's threads or crowd out everyone else: one beyond a limit
/// is let go at once. Any thread.
class HandshakeGate {
  public:
    /// Far more than the windows that connect to one device at the same moment.
    static constexpr std::size_t kMaxRunning = 32;
    /// A few windows behind one address (a shared network) may connect together.
    static constexpr std::size_t kMaxRunningPerAddress = 4;

    /// One running handshake; leaving the gate when destroyed.
    class Ticket {
      public:
        Ticket(HandshakeGate& gate, std::string address) : m_gate(&gate), m_address(std::move(address)) {}
        Ticket(Ticket&& other) noexcept : m_gate(other.m_gate), m_address(std::move(other.m_address)) {
            other.m_gate = nullptr;
        }
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { release(); }
        /// Leaves the gate now; nothing afterwards.
        void release();

      private:
        HandshakeGate* m_gate;
        std::string m_address;
    };

    HandshakeGate(std::size_t max_running = kMaxRunning, std::size_t max_per_address = kMaxRunningPerAddress)
        : m_max_running(max_running), m_max_per_address(max_per_address) {}

    /// A ticket for one more handshake from `address` (without the port), or nothing when
    /// either limit is reached.
    [[nodiscard]] std::optional<Ticket> enter(const std::string& address);

    /// Waits until every ticket is released.
    void wait_idle();

  private:
    void leave(const std::string& address);

    std::size_t m_max_running;
    std::size_t m_max_per_address;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::size_t m_running = 0;
    std::map<std::string, std::size_t> m_per_address;
};

} // namespace remote::host
