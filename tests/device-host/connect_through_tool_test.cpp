// Two processes on loopback: remote-device-host sharing an Xvfb whose root shows a known
// colour, and `remote-inspect device --connect` reaching it through the window's own relay and
// decoder. Each keeps its identity in a state folder of its own, as two machines would.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "device-host/TamperingRelay.h"
#include "device-host/XDisplayProbe.h"
#include "fixtures/PngPixels.h"
#include "fixtures/TestSupport.h"
#include "fixtures/Xvfb.h"
#include "platform/endpoint/Identity.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(60);
constexpr auto kToolLimit = std::chrono::seconds(120);
constexpr std::uint32_t kScreenColour = 0x3070b0;
/// What the encoder's colour conversion and quantisation may move a flat colour by.
constexpr int kColourTolerance = 6;
/// The host's half of the handshake: magic, ephemeral key, endpoint id, signature.
constexpr std::size_t kHostHelloBytes = 8 + 32 + 32 + 64;
/// The host's records in order: Waiting, Connected, then the first Frame.
constexpr std::size_t kFirstFrameRecord = 2;

class InspectConnect : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        m_xvfb = test_support::Xvfb::start({320, 240}, &why);
        ASSERT_TRUE(m_xvfb) << why;
        std::string output;
        ASSERT_EQ(run_inspect({"endpoint"}, &output), 0) << output;
        while (!output.empty() && output.back() == '\n') {
            output.pop_back();
        }
        ASSERT_TRUE(pemu_endpoint::EndpointId::parse(output).has_value()) << output;
        m_client_id = output;
    }

    /// Starts the host with `extra` arguments and waits for its line on standard output. Each
    /// start has a state folder of its own, so no allow list carries over between starts.
    void start_host(const std::vector<std::string>& extra) {
        std::vector<std::string> argv{REMOTE_DEVICE_HOST_BINARY, "--display", m_xvfb->display(), "--listen",
                                      "127.0.0.1:0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const std::string folder = m_dir.file("host" + std::to_string(++m_host_starts));
        m_host = std::make_unique<test_support::ChildProcess>(
            argv, folder + ".log", std::map<std::string, std::string>{{"XDG_STATE_HOME", folder}});
        const std::regex line("endpoint ([0-9a-f]{64}) listening (127\\.0\\.0\\.1:[0-9]+)\n");
        std::smatch match;
        std::string log;
        ASSERT_TRUE(test_support::wait_until(
            [&] {
                log = test_support::read_file(folder + ".log").value_or("");
                return std::regex_search(log, match, line);
            },
            kPatience))
            << log;
        m_host_id = match[1].str();
        m_address = match[2].str();
        // Painted while the host holds its connections: Xvfb resets the screen when its last
        // client leaves.
        ASSERT_TRUE(device_host_test::fill_root(m_xvfb->display(), kScreenColour));
    }

    /// Runs remote-inspect as the peer machine, with its own state folder.
    int run_inspect(const std::vector<std::string>& args, std::string* output) {
        std::vector<std::string> argv{"env", "XDG_STATE_HOME=" + m_dir.file("client"), REMOTE_INSPECT_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_support::run_command(argv, output, kToolLimit);
    }

    /// `remote-inspect device --connect ID --address ADDRESS`, waiting for one picture.
    int connect(const std::string& id, const std::string& address, std::string* output) {
        return run_inspect({"device", "--connect", id, "--address", address, "--pictures", "1", "--seconds",
                            "90", "--png", png()},
                           output);
    }

    [[nodiscard]] std::string png() const { return m_dir.file("picture.png"); }

    test_support::TempDir m_dir;
    std::unique_ptr<test_support::Xvfb> m_xvfb;
    std::unique_ptr<test_support::ChildProcess> m_host;
    std::string m_client_id;
    std::string m_host_id;
    std::string m_address;
    int m_host_starts = 0;
};

TEST_F(InspectConnect, AllowedPeerDecodesTheScreensColour) {
    ASSERT_NO_FATAL_FAILURE(start_host({"--allow", m_client_id}));
    std::string output;
    ASSERT_EQ(connect(m_host_id, m_address, &output), 0) << output;
    EXPECT_NE(output.find("event Waiting\nevent Connected 320x240\n"), std::string::npos) << output;
    EXPECT_NE(output.find("status: Connected\npictures: 1\nsize: 320x240\n"), std::string::npos) << output;
    const auto picture = test_support::PngPixels::read(png());
    ASSERT_TRUE(picture) << "no picture was written";
    EXPECT_TRUE(test_support::colours_near(picture->centre(), kScreenColour, kColourTolerance))
        << std::hex << picture->centre();
}

TEST_F(InspectConnect, RefusedSessionsEndWithTheirMessageAndShowNothing) {
    // Each case names the peer's view of the host: which id it pins, whether the host lets it
    // in, and whether the path between them is tampered with.
    struct Case {
        const char* name;
        bool wrong_id;
        bool allowed;
        bool tampered;
        const char* status; ///< the status line the tool prints; "{}" stands for the host's address
    };
    constexpr Case kCases[] = {
        {"wrong endpoint id", true, true, false,
         "status: Failed: Device at {} did not prove the expected identity"},
        {"consent refused", false, false, false, "status: Failed: Target revoked workspace control"},
        {"tampered byte", false, true, true, "status: Failed: Encrypted relay disconnected"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> extra;
        if (c.allowed) {
            extra = {"--allow", m_client_id};
        }
        ASSERT_NO_FATAL_FAILURE(start_host(extra));
        std::unique_ptr<device_host_test::TamperingRelay> relay;
        std::string address = m_address;
        if (c.tampered) {
            relay = device_host_test::TamperingRelay::start(m_address, kHostHelloBytes, kFirstFrameRecord);
            ASSERT_TRUE(relay);
            address = relay->address();
        }
        const std::string id = c.wrong_id ? pemu_endpoint::Identity::generate().id().to_string() : m_host_id;
        std::string status = c.status;
        if (const auto at = status.find("{}"); at != std::string::npos) {
            status.replace(at, 2, address);
        }

        std::string output;
        EXPECT_EQ(connect(id, address, &output), 1) << output;
        EXPECT_NE(output.find(status + "\npictures: 0\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("event Frame"), std::string::npos) << output;
        EXPECT_FALSE(test_support::read_file(png()).has_value());
        if (relay) {
            EXPECT_TRUE(relay->tampered());
        }
        relay.reset();
        m_host.reset();
    }
}

} // namespace
