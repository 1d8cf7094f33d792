// remote-inspect endpoint, and remote-inspect device --connect against a host in this process.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/TestSupport.h"
#include "platform/callstream/H264Encoder.h"
#include "platform/endpoint/Identity.h"
#include "platform/link/Listener.h"

namespace remote::inspect::test {
namespace {

using pemu_endpoint::Identity;

// The endpoint id prints as 64 characters plus a newline, and --json repeats it with the key file
// under XDG_STATE_HOME/pemu and a rendezvous topic. The topic is pemu/v1/ (8 characters) followed
// by 32 more, and it must not contain the id's first 16 characters. The key file must have mode
// 0600. Once it is made readable by group and others, the command exits with 1 and mentions other
// users.
TEST(InspectEndpointTest, PrintsTheSameIdEveryTimeFromAPrivateFile) {
    test_support::TempDir dir;
    test_support::ScopedEnv state("XDG_STATE_HOME", dir.path().c_str());
    const InspectRun first = run_inspect({"endpoint"});
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_EQ(first.output.size(), 65U) << first.output;
    EXPECT_TRUE(pemu_endpoint::EndpointId::parse(first.output));
    const InspectRun again = run_inspect({"endpoint", "--json"});
    ASSERT_EQ(again.status, 0) << again.output;
    const auto report = nlohmann::json::parse(again.output);
    EXPECT_EQ(report["endpoint"], first.output.substr(0, 64));
    const std::string file = dir.file("pemu/endpoint.key");
    EXPECT_EQ(report["file"], file);
    const std::string topic = report["rendezvous_topic"];
    EXPECT_TRUE(topic.starts_with("pemu/v1/") && topic.size() == 8 + 32) << topic;
    EXPECT_EQ(topic.find(first.output.substr(0, 16)), std::string::npos)
        << "the topic does not give the id away";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    ::chmod(file.c_str(), 0644);
    const InspectRun refused = run_inspect({"endpoint"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("other users"), std::string::npos) << refused.output;
}

// A host that streams encoded pictures to one window until it leaves.
class StreamingHost {
  public:
    // Listening on port 0 lets the system pick a free port, which address() reports. The thread
    // starts only after m_listener is set, because it reads that field. It serves one connection,
    // sending Waiting, then Connected with the encoder's 96 by 64 size, then frames.
    explicit StreamingHost(std::shared_ptr<const Identity> identity) {
        auto listener = pemu_link::Listener::listen(std::move(identity), "127.0.0.1:0");
        EXPECT_TRUE(listener) << listener.error();
        m_listener = std::move(*listener);
        m_thread = std::thread([this] {
            // Only one client is accepted; if accept fails, the thread just ends.
            auto connection = m_listener->accept();
            if (!connection) {
                return;
            }
            auto& c = **connection;
            auto encoder = pemu_callstream::encoder::H264Encoder::create({.width = 96, .height = 64});
            if (!encoder || !c.send(pemu_link::host::Waiting{}) ||
                !c.send(pemu_link::host::Connected{96, 64})) {
                return;
            }
            // Four bytes per pixel, every byte 200: 96 * 64 * 4 = 24576 bytes.
            const std::vector<std::uint8_t> picture(96 * 64 * 4, 200);
            // Streams until the window closes or leaves; the short receive paces the frames.
            for (int i = 0;; ++i) {
                auto unit = encoder->encode(picture, i == 0);
                if (!unit || !c.send(pemu_link::host::Frame{std::move(*unit)})) {
                    return;
                }
                // A receive error or a Close ends the thread. An empty result after 30 ms, or any
                // other message, leads to the next frame.
                auto message = c.receive(std::chrono::milliseconds(30));
                if (!message || (*message && std::holds_alternative<pemu_link::client::Close>(**message))) {
                    return;
                }
            }
        });
    }
    // The listener is stopped before the join because the thread may still be waiting in accept if
    // no client ever connected.
    ~StreamingHost() {
        m_listener->stop();
        m_thread.join();
    }
    [[nodiscard]] std::string address() const { return m_listener->local_address(); }

  private:
    std::unique_ptr<pemu_link::Listener> m_listener;
    std::thread m_thread;
};

// Every seed byte gets the same value, so two different bytes give the host and the expected
// device different seeds.
std::shared_ptr<const Identity> identity_from(std::uint8_t byte) {
    pemu_endpoint::EndpointId::Bytes seed{};
    seed.fill(byte);
    return std::make_shared<const Identity>(Identity::from_seed(seed));
}

// The client dials the given address, so the report's path is address and its size is the host's
// 96 by 64 rather than the loopback device's.
TEST(InspectDeviceConnectTest, ReportsARealSessionLikeTheLoopbackOne) {
    test_support::TempDir dir;
    test_support::ScopedEnv state("XDG_STATE_HOME", dir.path().c_str());
    const auto device = identity_from(0x11);
    StreamingHost host(device);
    const std::string png = dir.file("device.png");
    const InspectRun run =
        run_inspect({"device", "--connect", device->id().to_string(), "--address", host.address(),
                     "--pictures", "3", "--seconds", "90", "--png", png, "--json"});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto report = nlohmann::json::parse(run.output.substr(0, run.output.find('\n')));
    EXPECT_EQ(report["status"], "Connected");
    EXPECT_EQ(report["pictures"].get<int>(), 3);
    EXPECT_EQ(report["width"], 96);
    EXPECT_EQ(report["height"], 64);
    EXPECT_EQ(report["events"][0]["event"], "Waiting");
    EXPECT_EQ(report["path"], "address");
    EXPECT_TRUE(test_support::read_file(png).has_value());
}

// State and config both point at the temporary folder. The pemu/device-addresses file maps the id
// to the host's address on one line, id first.
TEST(InspectDeviceConnectTest, WithoutAnAddressTheAddressFileIsTriedFirst) {
    test_support::TempDir dir;
    test_support::ScopedEnv state("XDG_STATE_HOME", dir.path().c_str());
    test_support::ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
    const auto device = identity_from(0x11);
    StreamingHost host(device);
    ASSERT_EQ(::mkdir(dir.file("pemu").c_str(), 0700), 0);
    test_support::write_file(dir.file("pemu/device-addresses"),
                             device->id().to_string() + " " + host.address() + "\n");
    // A rendezvous that is named but down is never reached: the address file comes first.
    test_support::write_file(dir.file("pemu/network.conf"), "rendezvous = mqtt://127.0.0.1:1\n");
    // With --pictures 1 the run can end after the first frame.
    const InspectRun run = run_inspect(
        {"device", "--connect", device->id().to_string(), "--pictures", "1", "--seconds", "90", "--json"});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto report = nlohmann::json::parse(run.output.substr(0, run.output.find('\n')));
    EXPECT_EQ(report["status"], "Connected");
    EXPECT_EQ(report["path"], "address");
}

// The host at the address proves identity 0x44 while 0x11 is expected. The run therefore exits
// with 1, logs a Disconnected event naming that address, and never logs Connected.
TEST(InspectDeviceConnectTest, AnotherDeviceAtTheAddressIsRefused) {
    test_support::TempDir dir;
    test_support::ScopedEnv state("XDG_STATE_HOME", dir.path().c_str());
    StreamingHost impostor(identity_from(0x44));
    const InspectRun run = run_inspect({"device", "--connect", identity_from(0x11)->id().to_string(),
                                        "--address", impostor.address(), "--seconds", "90"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("event Disconnected: Device at " + impostor.address() +
                              " did not prove the expected identity"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("event Connected"), std::string::npos) << run.output;
}

// A malformed id, or --address without --connect, is a usage error.
TEST(InspectDeviceConnectTest, RefusesBadIdsAndAnAddressWithoutADevice) {
    EXPECT_EQ(run_inspect({"device", "--connect", "not-an-id"}).status, 2);
    EXPECT_EQ(run_inspect({"device", "--address", "127.0.0.1:1"}).status, 2);
}

} // namespace
} // namespace remote::inspect::test
