// deploy/install.sh and add-user.sh staged into a folder of the test's, and the broker they
// configure started from that configuration: TLS with the generated CA, logins, and an ACL that
// lets each endpoint read only its own topic.

#include <gtest/gtest.h>

#include <regex>
#include <sys/socket.h>

#include "fixtures/MissingPeer.h"
#include "fixtures/TestBroker.h"
#include "fixtures/TestSupport.h"
#include "platform/link/Socket.h"
#include "platform/network/Rendezvous.h"

namespace {

using namespace std::chrono_literals;
using pemu_endpoint::Identity;

constexpr auto kPatience = 20s;

class Deployed : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"mosquitto", "mosquitto_passwd", "turnadmin", "openssl"}) {
            if (!test_support::find_program(program)) {
                REMOTE_MISSING_PEER(std::string(program) + " is not installed");
            }
        }
        m_host = test_support::random_loopback_address();
        auto port = test_support::free_port_on(m_host, SOCK_STREAM);
        ASSERT_TRUE(port) << port.error();
        m_port = *port;
        std::string output;
        ASSERT_EQ(run({"install.sh", "--root", m_dir.path(), "--host", m_host, "--broker-port",
                       std::to_string(m_port), "--no-systemd"},
                      &output),
                  0)
            << output;
        m_window_settings = add_user("alice", m_window.id());
        m_device_settings = add_user("bob", m_device.id());
        // Staged configurations listen on every address; this one only on the test's own.
        const std::string config = m_dir.file("etc/pemu/mosquitto.conf");
        auto text = test_support::read_file(config);
        ASSERT_TRUE(text);
        *text = std::regex_replace(*text, std::regex("\nlistener [0-9]+\n"),
                                   "\nlistener " + std::to_string(m_port) + " " + m_host + "\n");
        // Staged files are root's, as the test is; the service runs as its own user instead.
        // Its log goes to the test's file rather than the system log.
        *text = std::regex_replace(*text, std::regex("\nlog_dest syslog\n"), "\nlog_dest stderr\n") +
                "user root\n";
        test_support::write_file(config, *text, 0644);
        m_broker = std::make_unique<test_support::ChildProcess>(
            std::vector<std::string>{*test_support::find_program("mosquitto"), "-c", config},
            m_dir.file("broker.log"));
        ASSERT_TRUE(test_support::wait_until([&] {
            auto probe = pemu_link::StopSignal::create();
            return !m_broker->running() ||
                   pemu_link::detail::connect_tcp(m_host + ":" + std::to_string(m_port), **probe,
                                                  pemu_link::detail::Clock::now() + 1s)
                       .has_value();
        }));
        ASSERT_TRUE(m_broker->running()) << test_support::read_file(m_dir.file("broker.log")).value_or("");
    }

    int run(std::vector<std::string> argv, std::string* output) {
        argv[0] = std::string(REMOTE_DEPLOY_FOLDER) + "/" + argv[0];
        argv.insert(argv.begin(), "sh");
        return test_support::run_command(argv, output);
    }

    /// What add-user.sh prints for a device, read back as the device would read it.
    pemu_network::RendezvousSettings add_user(const std::string& person,
                                              const pemu_endpoint::EndpointId& id) {
        std::string output;
        EXPECT_EQ(
            run({"add-user.sh", "--root", m_dir.path(), "--host", m_host, "--broker-port",
                 std::to_string(m_port), "--person", person, "--topic", pemu_network::mailbox_topic(id)},
                &output),
            0)
            << output;
        auto settings = pemu_network::NetworkSettings::parse(output, "add-user.sh");
        EXPECT_TRUE(settings.rendezvous) << output;
        EXPECT_TRUE(settings.turn) << output;
        auto rendezvous = settings.rendezvous.value_or(pemu_network::RendezvousSettings{});
        // The device keeps its own copy of the CA; here the staged one serves.
        rendezvous.ca_file = m_dir.file("etc/pemu/tls/ca.crt");
        return rendezvous;
    }

    test_support::TempDir m_dir;
    std::string m_host;
    std::uint16_t m_port = 0;
    Identity m_window = Identity::generate();
    Identity m_device = Identity::generate();
    pemu_network::RendezvousSettings m_window_settings;
    pemu_network::RendezvousSettings m_device_settings;
    std::unique_ptr<test_support::ChildProcess> m_broker;
};

TEST_F(Deployed, DevicesMeetOverTlsWithTheLoginsTheScriptsGave) {
    ASSERT_TRUE(m_window_settings.tls);
    auto window = pemu_network::Rendezvous::open(m_window_settings, m_window);
    ASSERT_TRUE(window) << window.error();
    auto device = pemu_network::Rendezvous::open(m_device_settings, m_device);
    ASSERT_TRUE(device) << device.error();
    ASSERT_TRUE((*window)->send_offer(m_device.id(), "offer"));
    auto offer = (*device)->receive(kPatience);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->body, "offer");
}

TEST_F(Deployed, TheBrokerTurnsAwayWrongLoginsAndReadersOfOthersTopics) {
    pemu_network::MailboxLimits limits;
    limits.connect = 3s; // injected: a refused subscription is only ever unconfirmed
    auto wrong = m_window_settings;
    wrong.password = "not the password";
    auto refused = pemu_network::MqttMailbox::open(wrong, m_window.id(), limits);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("refused the connection"), std::string::npos) << refused.error();
    // The window's login, listening on the device's topic: the broker may accept the
    // subscription, but the ACL lets nothing through to it. What the device receives, the
    // broker handled in the same pass for every subscriber, so a copy for the snooper would be
    // waiting by the time the device has both messages.
    auto snooping = pemu_network::MqttMailbox::open(m_window_settings, m_device.id(), limits);
    auto device = pemu_network::MqttMailbox::open(m_device_settings, m_device.id(), limits);
    ASSERT_TRUE(device) << device.error();
    const std::vector<std::uint8_t> sealed(64, 0x5a);
    ASSERT_TRUE((*device)->publish(m_device.id(), sealed));
    ASSERT_TRUE((*device)->publish(m_device.id(), sealed));
    ASSERT_TRUE((*device)->take(kPatience));
    ASSERT_TRUE((*device)->take(kPatience));
    if (snooping) {
        EXPECT_FALSE((*snooping)->take(500ms)) << "another endpoint read the device's topic";
    } else {
        EXPECT_NE(snooping.error().find("subscription"), std::string::npos) << snooping.error();
    }
    auto untrusted = m_window_settings;
    untrusted.ca_file.clear(); // the system's CAs never signed the private CA's certificate
    EXPECT_FALSE(pemu_network::MqttMailbox::open(untrusted, m_window.id(), limits));
}

} // namespace
