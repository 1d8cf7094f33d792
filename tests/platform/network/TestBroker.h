#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fixtures/TestSupport.h"
#include "support/Result.h"

namespace test_support {

/// A mosquitto broker of the test's own on a loopback address and port picked for this run
/// (a random 127.x.y.z and a port the system handed out), with a configuration file the
/// fixture writes into `folder`. Ready once it accepts connections; ended with the fixture.
class TestBroker {
  public:
    /// Starts the broker, or says why not (no mosquitto installed, or it did not come up,
    /// with its log). `extra_config` is appended to the configuration.
    [[nodiscard]] static support::Result<std::unique_ptr<TestBroker>>
    start(const std::string& folder, const std::string& extra_config = "");

    [[nodiscard]] const std::string& host() const { return m_host; }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    /// Ends the broker now (a "broker that went away").
    void stop() { m_process->stop(); }

  private:
    TestBroker() = default;

    std::string m_host;
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

/// A loopback address of the form 127.x.y.z picked at random, so tests running side by side
/// (and the brokers they start) do not meet on one address.
[[nodiscard]] std::string random_loopback_address();

/// A TCP port on `host` that the system handed out and that was free a moment ago.
[[nodiscard]] support::Result<std::uint16_t> free_port_on(const std::string& host, int type);

} // namespace test_support
