// remote-device-host as a real process on a real Xvfb, reached over loopback by this test
// through the platform's own window-side transport, with the pictures really decoded.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <regex>

#include "device-host/XDisplayProbe.h"
#include "fixtures/TestSupport.h"
#include "fixtures/Xvfb.h"
#include "platform/callstream/H264Decoder.h"
#include "platform/endpoint/Identity.h"
#include "platform/link/ClientConnection.h"

namespace {

using pemu_callstream::decoder::DecodedFrame;
using pemu_callstream::decoder::H264Decoder;
using pemu_endpoint::EndpointId;
using pemu_endpoint::Identity;
using pemu_link::ClientConnection;
namespace host_msg = pemu_link::host;
namespace client_msg = pemu_link::client;
using pemu_ui::relay::DeviceInput;

constexpr auto kPatience = std::chrono::seconds(60);
constexpr std::uint32_t kScreenColour = 0x3070b0;
constexpr int kColourTolerance = 6;

bool near_colour(const DecodedFrame& frame, std::uint32_t rgb) {
    const std::uint8_t* p = frame.pixels.data() + (std::size_t{frame.height / 2} * frame.width + frame.width / 2) * 4;
    return std::abs(p[0] - static_cast<int>(rgb >> 16 & 0xff)) <= kColourTolerance &&
           std::abs(p[1] - static_cast<int>(rgb >> 8 & 0xff)) <= kColourTolerance &&
           std::abs(p[2] - static_cast<int>(rgb & 0xff)) <= kColourTolerance;
}

class HostProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        m_xvfb = test_support::Xvfb::start({320, 240}, &why);
        ASSERT_TRUE(m_xvfb) << why;
    }

    /// Starts the host with `extra` arguments and waits for its one line on standard output.
    void start_host(const std::vector<std::string>& extra) {
        std::vector<std::string> argv{REMOTE_DEVICE_HOST_BINARY, "--display", m_xvfb->display(), "--listen",
                                      "127.0.0.1:0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        m_host = std::make_unique<test_support::ChildProcess>(argv, m_dir.file("host.log"),
                                                              std::map<std::string, std::string>{
                                                                  {"XDG_STATE_HOME", m_dir.file("state")}});
        const std::regex line("endpoint ([0-9a-f]{64}) listening (127\\.0\\.0\\.1:[0-9]+)\n");
        std::smatch match;
        ASSERT_TRUE(test_support::wait_until(
            [&] {
                m_log = test_support::read_file(m_dir.file("host.log")).value_or("");
                return std::regex_search(m_log, match, line);
            },
            kPatience))
            << m_log;
        auto id = EndpointId::parse(match[1].str());
        ASSERT_TRUE(id.has_value());
        m_host_id = *id;
        m_address = match[2].str();
        // Painted while the host holds its connections: Xvfb resets the screen when its last
        // client leaves.
        ASSERT_TRUE(device_host_test::fill_root(m_xvfb->display(), kScreenColour));
    }

    tl::expected<std::unique_ptr<ClientConnection>, pemu_link::ConnectFailure> connect(const EndpointId& expected) {
        auto stop = pemu_link::StopSignal::create();
        EXPECT_TRUE(stop.has_value());
        return ClientConnection::connect(m_client, expected, m_address, *stop);
    }

    /// Receives until `done` says so about a message or the session ends; the messages seen.
    static std::vector<host_msg::Message> receive_until(ClientConnection& connection,
                                                        const std::function<bool(const host_msg::Message&)>& done) {
        std::vector<host_msg::Message> seen;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            auto message = connection.receive(std::chrono::milliseconds(500));
            if (!message) {
                break;
            }
            if (message->has_value()) {
                seen.push_back(**message);
                if (done(seen.back())) {
                    break;
                }
            }
        }
        return seen;
    }

    test_support::TempDir m_dir;
    std::unique_ptr<test_support::Xvfb> m_xvfb;
    std::unique_ptr<test_support::ChildProcess> m_host;
    Identity m_client = Identity::generate();
    EndpointId m_host_id = Identity::generate().id();
    std::string m_address;
    std::string m_log;
};

TEST_F(HostProcess, AllowedPeerSeesTheScreenAndItsClickAndKeyReachTheDisplay) {
    start_host({"--allow", m_client.id().to_string()});
    auto connection = connect(m_host_id);
    ASSERT_TRUE(connection.has_value()) << connection.error().text;
    auto decoder = H264Decoder::create();
    ASSERT_TRUE(decoder.has_value());
    std::optional<DecodedFrame> picture;
    const auto seen = receive_until(**connection, [&](const host_msg::Message& message) {
        if (const auto* frame = std::get_if<host_msg::Frame>(&message)) {
            if (auto decoded = decoder->decode(frame->bytes)) {
                picture = std::move(decoded);
            }
        }
        return picture && near_colour(*picture, kScreenColour);
    });
    ASSERT_GE(seen.size(), 3U);
    EXPECT_TRUE(std::holds_alternative<host_msg::Waiting>(seen[0]));
    EXPECT_EQ(std::get<host_msg::Connected>(seen[1]), (host_msg::Connected{320, 240}));
    ASSERT_TRUE(picture);
    EXPECT_TRUE(near_colour(*picture, kScreenColour));

    ASSERT_TRUE((*connection)->send(client_msg::Input{DeviceInput::motion(123.6, 45.2)}));
    ASSERT_TRUE((*connection)->send(client_msg::Input{DeviceInput::press_hint()}));
    ASSERT_TRUE((*connection)->send(client_msg::Input{DeviceInput::button(true, 272)}));
    ASSERT_TRUE((*connection)->send(client_msg::Input{DeviceInput::button(false, 272)}));
    ASSERT_TRUE((*connection)->send(client_msg::Input{DeviceInput::key(true, 42)}));
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            const auto pointer = device_host_test::read_pointer(m_xvfb->display());
            return pointer.x == 123 && pointer.y == 45 && device_host_test::key_is_down(m_xvfb->display(), 0xffe1);
        },
        kPatience));
    // The peer leaves with Shift held: the host lets go of it.
    ASSERT_TRUE((*connection)->send(client_msg::Close{}));
    EXPECT_TRUE(test_support::wait_until([&] { return !device_host_test::key_is_down(m_xvfb->display(), 0xffe1); },
                                         kPatience));
}

TEST_F(HostProcess, SecondPeerDuringASessionIsToldTheDeviceIsBusy) {
    const Identity second = Identity::generate();
    start_host({"--allow", m_client.id().to_string(), "--allow", second.id().to_string()});
    auto first = connect(m_host_id);
    ASSERT_TRUE(first.has_value()) << first.error().text;
    const auto streaming = receive_until(**first, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Frame>(message);
    });
    ASSERT_FALSE(streaming.empty());
    ASSERT_TRUE(std::holds_alternative<host_msg::Frame>(streaming.back()));

    // Turned away at once with a reason of its own, while the first session goes on.
    auto stop = pemu_link::StopSignal::create();
    ASSERT_TRUE(stop.has_value());
    auto other = ClientConnection::connect(second, m_host_id, m_address, *stop);
    ASSERT_TRUE(other.has_value()) << other.error().text;
    const auto seen = receive_until(**other, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Disconnected>(message);
    });
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(std::get<host_msg::Disconnected>(seen[0]),
              (host_msg::Disconnected{host_msg::Disconnected::Reason::Other, "Device is in a session with another peer"}));
    ASSERT_TRUE((*first)->send(client_msg::KeyFrameRequest{}));
    const auto still = receive_until(**first, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Frame>(message);
    });
    ASSERT_FALSE(still.empty());
    EXPECT_TRUE(std::holds_alternative<host_msg::Frame>(still.back()));
}

TEST_F(HostProcess, UnknownPeerWithoutATerminalIsRefusedAndSeesNothing) {
    start_host({});
    auto connection = connect(m_host_id);
    ASSERT_TRUE(connection.has_value()) << connection.error().text;
    const auto seen = receive_until(**connection, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Disconnected>(message);
    });
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_TRUE(std::holds_alternative<host_msg::Waiting>(seen[0]));
    EXPECT_EQ(std::get<host_msg::Disconnected>(seen[1]).reason, host_msg::Disconnected::Reason::Refused);
}

TEST_F(HostProcess, WrongEndpointIdEndsBeforeAnyPicture) {
    start_host({"--allow", m_client.id().to_string()});
    auto connection = connect(Identity::generate().id());
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().kind, pemu_link::ConnectFailure::Kind::WrongIdentity);
}

TEST_F(HostProcess, ExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"--listen", "nowhere"}, 2},
        {{"--frobnicate"}, 2},
        {{"--help"}, 0},
        {{"--display", ":65000", "--listen", "127.0.0.1:0"}, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{REMOTE_DEVICE_HOST_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(test_support::run_command(argv), c.status) << c.args[0];
    }
}

TEST_F(HostProcess, StopsWithStatusZeroOnSigterm) {
    start_host({});
    ASSERT_EQ(::kill(m_host->pid(), SIGTERM), 0);
    // WNOWAIT leaves the child for the fixture to reap, so its pid is never reused under it.
    siginfo_t info{};
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            info.si_pid = 0;
            return ::waitid(P_PID, static_cast<id_t>(m_host->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == m_host->pid();
        },
        kPatience));
    EXPECT_EQ(info.si_code, CLD_EXITED);
    EXPECT_EQ(info.si_status, 0);
}

} // namespace
