// A device session between two machines on different private networks, each behind a NAT
// router, that meet through a broker and cross with ICE: directly when the routers let UDP
// through, through the TURN relay when they do not. The broker (mosquitto) and the relay
// (coturn) run on the public segment with configurations the test writes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device-host/XDisplayProbe.h"
#include "fixtures/MissingPeer.h"
#include "fixtures/NatLab.h"
#include "fixtures/PngPixels.h"
#include "fixtures/TestSupport.h"
#include "fixtures/Xvfb.h"

namespace {

using test_support::NatLab;

constexpr auto kPatience = std::chrono::seconds(60);
constexpr auto kToolLimit = std::chrono::seconds(120);
constexpr std::uint32_t kScreenColour = 0xb05030;
constexpr int kColourTolerance = 6;
constexpr const char* kTurnUser = "alice";
constexpr const char* kTurnPassword = "correct-horse-battery";

/// The least a session carries: both halves of the handshake and one encoded picture.
constexpr std::size_t kSessionBytes = 1000;

/// The most bytes one allocation of our user relayed to or from its peers, from the relay's
/// "peer usage" lines (rb: bytes received from peers, sb: bytes sent to them).
std::size_t relayed_bytes(const std::string& log) {
    const std::regex usage(std::string("peer usage: realm=<[^>]*>, username=<") + kTurnUser +
                           ">, rp=[0-9]+, rb=([0-9]+), sp=[0-9]+, sb=([0-9]+)");
    std::size_t most = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), usage); it != std::sregex_iterator(); ++it) {
        most = std::max<std::size_t>(most, std::stoull((*it)[1].str()) + std::stoull((*it)[2].str()));
    }
    return most;
}

class NatTraversal : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"mosquitto", "turnserver", "ip", "nft"}) {
            if (!test_support::find_program(program)) {
                REMOTE_MISSING_PEER(std::string(program) + " is not installed");
            }
        }
        auto lab = NatLab::create();
        if (!lab) {
            REMOTE_MISSING_PEER(lab.error());
        }
        m_lab = std::make_unique<NatLab>(std::move(*lab));
        std::string why;
        m_xvfb = test_support::Xvfb::start({320, 240}, &why);
        ASSERT_TRUE(m_xvfb) << why;
        ASSERT_NO_FATAL_FAILURE(start_servers());
        for (const char* side : {"host", "window"}) {
            const std::string config = m_dir.file(std::string(side) + "-config");
            ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
            ASSERT_EQ(::mkdir((config + "/pemu").c_str(), 0700), 0);
            const std::string server = NatLab::kServerAddress;
            test_support::write_file(config + "/pemu/network.conf",
                                     "rendezvous = mqtt://" + server + ":1883\n" + "stun = " + server +
                                         ":3478\n" + "turn = " + server + ":3478\n" + "turn_user = " +
                                         kTurnUser + "\n" + "turn_password = " + kTurnPassword + "\n",
                                     0600);
        }
        std::string output;
        ASSERT_EQ(test_support::run_command({"env", "XDG_STATE_HOME=" + m_dir.file("window-state"),
                                             REMOTE_INSPECT_BINARY, "endpoint"},
                                            &output, kToolLimit),
                  0)
            << output;
        m_window_id = output.substr(0, 64);
    }

    void TearDown() override {
        // Every process inside the namespaces ends before the namespaces go.
        m_host.reset();
        m_turn.reset();
        m_broker.reset();
        m_lab.reset();
    }

    void start_servers() {
        const std::string server = NatLab::kServerAddress;
        test_support::write_file(m_dir.file("mosquitto.conf"),
                                 "listener 1883 " + server +
                                     "\nallow_anonymous true\npersistence false\n"
                                     "log_dest stderr\n",
                                 0600);
        m_broker = std::make_unique<test_support::ChildProcess>(
            m_lab->inside(m_lab->public_side(),
                          {*test_support::find_program("mosquitto"), "-c", m_dir.file("mosquitto.conf")}),
            m_dir.file("mosquitto.log"));
        // Long-term credentials of one user; the relay listens on the public address only.
        test_support::write_file(m_dir.file("turnserver.conf"),
                                 NatLab::relay_config(m_dir.path(), kTurnUser, kTurnPassword), 0600);
        m_turn = std::make_unique<test_support::ChildProcess>(
            m_lab->inside(m_lab->public_side(),
                          {*test_support::find_program("turnserver"), "-c", m_dir.file("turnserver.conf")}),
            m_dir.file("turnserver.log"));
        ASSERT_TRUE(test_support::wait_until(
            [&] {
                return m_lab->connects_from(m_lab->public_side(), server, 1883) &&
                       m_lab->connects_from(m_lab->public_side(), server, 3478);
            },
            kPatience))
            << test_support::read_file(m_dir.file("mosquitto.log")).value_or("") << "\n"
            << test_support::read_file(m_dir.file("turnserver.log")).value_or("");
    }

    /// Starts the device host on its private network, allowing the window, and waits until it
    /// registered on the broker.
    void start_host() {
        const std::string log = m_dir.file("host.log");
        m_host = std::make_unique<test_support::ChildProcess>(
            m_lab->inside(m_lab->host_side(),
                          {REMOTE_DEVICE_HOST_BINARY, "--display", m_xvfb->display(), "--listen",
                           NatLab::host_address() + ":0", "--allow", m_window_id}),
            log,
            std::map<std::string, std::string>{{"XDG_STATE_HOME", m_dir.file("host-state")},
                                               {"XDG_CONFIG_HOME", m_dir.file("host-config")}});
        const std::regex line("endpoint ([0-9a-f]{64}) listening");
        std::smatch match;
        std::string text;
        ASSERT_TRUE(test_support::wait_until(
            [&] {
                text = test_support::read_file(log).value_or("");
                return std::regex_search(text, match, line) &&
                       text.find("registered on the rendezvous broker") != std::string::npos;
            },
            kPatience))
            << text;
        m_host_id = match[1].str();
        ASSERT_TRUE(device_host_test::fill_root(m_xvfb->display(), kScreenColour));
    }

    /// `remote-inspect device --connect` from the window's network, without an address.
    nlohmann::json connect(std::string* output) {
        const std::vector<std::string> argv = m_lab->inside(
            m_lab->window_side(),
            {"env", "XDG_STATE_HOME=" + m_dir.file("window-state"),
             "XDG_CONFIG_HOME=" + m_dir.file("window-config"), REMOTE_INSPECT_BINARY, "device", "--connect",
             m_host_id, "--pictures", "1", "--seconds", "90", "--png", m_dir.file("picture.png"), "--json"});
        const int status = test_support::run_command(argv, output, kToolLimit);
        EXPECT_EQ(status, 0) << *output << "\nhost:\n"
                             << test_support::read_file(m_dir.file("host.log")).value_or("") << "\nrelay:\n"
                             << test_support::read_file(m_dir.file("turnserver.log")).value_or("");
        try {
            return nlohmann::json::parse(output->substr(0, output->find('\n')));
        } catch (const nlohmann::json::exception&) {
            return {};
        }
    }

    void expect_the_hosts_colour() {
        const auto picture = test_support::PngPixels::read(m_dir.file("picture.png"));
        ASSERT_TRUE(picture) << "no picture was written";
        EXPECT_TRUE(test_support::colours_near(picture->centre(), kScreenColour, kColourTolerance))
            << std::hex << picture->centre();
    }

    test_support::TempDir m_dir;
    std::unique_ptr<NatLab> m_lab;
    std::unique_ptr<test_support::Xvfb> m_xvfb;
    std::unique_ptr<test_support::ChildProcess> m_broker;
    std::unique_ptr<test_support::ChildProcess> m_turn;
    std::unique_ptr<test_support::ChildProcess> m_host;
    std::string m_window_id;
    std::string m_host_id;
};

TEST_F(NatTraversal, MachinesBehindTwoNatsMeetDirectlyWhenUdpPasses) {
    ASSERT_NO_FATAL_FAILURE(start_host());
    std::string output;
    const auto report = connect(&output);
    ASSERT_EQ(report.value("status", ""), "Connected") << output;
    EXPECT_EQ(report.value("path", ""), "reflexive") << output;
    expect_the_hosts_colour();
    const auto host_log = test_support::read_file(m_dir.file("host.log")).value_or("");
    EXPECT_NE(host_log.find("met this host through the rendezvous; path reflexive"), std::string::npos)
        << host_log;
}

TEST_F(NatTraversal, MachinesWhoseUdpIsBlockedMeetThroughTheRelay) {
    const auto blocked = m_lab->block_direct_udp();
    ASSERT_TRUE(blocked) << blocked.error();
    ASSERT_NO_FATAL_FAILURE(start_host());
    std::string output;
    const auto report = connect(&output);
    ASSERT_EQ(report.value("status", ""), "Connected") << output;
    EXPECT_EQ(report.value("path", ""), "relayed") << output;
    expect_the_hosts_colour();
    const auto host_log = test_support::read_file(m_dir.file("host.log")).value_or("");
    EXPECT_NE(host_log.find("met this host through the rendezvous; path relayed"), std::string::npos)
        << host_log;
    // The relay saw the session: an allocation of our user that carried at least the handshake
    // and the picture to or from its peer, as the relay counts it when the allocation is given
    // back at the session's end.
    std::string turn_log;
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            turn_log = test_support::read_file(m_dir.file("turnserver.log")).value_or("");
            return relayed_bytes(turn_log) >= kSessionBytes;
        },
        kPatience))
        << turn_log;
}

} // namespace
