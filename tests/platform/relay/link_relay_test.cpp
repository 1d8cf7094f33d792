/*
 * Tests LinkRelay end to end against real loopback sockets. TestHost runs a scripted device host
 * on its own thread, OneDeviceDirectory stands in for discovery, and SilentPeer is an address that
 * accepts TCP but never answers. LinkRelayFixture builds a relay whose addresses file and network
 * settings live in a temporary directory and whose reports it collects. Each test queues Open,
 * Input and Close requests on a RequestEndpoint, pumps the relay into a list of DeviceEvents, and
 * checks that list along with what the host side received. Pumping repeats only after the relay's
 * wake hook fires, and every wait is bounded by kPatience.
 */
#include "platform/relay/LinkRelay.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/MissingPeer.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/TestBroker.h"
#include "fixtures/TestSupport.h"
#include "platform/callstream/H264Decoder.h"
#include "platform/callstream/H264Encoder.h"
#include "platform/callstream/TestPictures.h"
#include "platform/link/Listener.h"
#include "platform/relay/RelayPump.h"
#include "platform/relay/RequestEndpoint.h"
#include "platform/relay/WindowRelay.h"

namespace {

using namespace pemu_ui::relay;
using pemu_endpoint::EndpointId;
using pemu_endpoint::Identity;
namespace host = pemu_link::host;
namespace client = pemu_link::client;

// A failure limit only: every wait ends as soon as what it waits for happens.
constexpr auto kPatience = std::chrono::seconds(60);
// The relay's own time limits in these tests: longer than the test's patience, so a Close, a
// stop or a wake that did not cut a wait short fails the test instead of ending it late.
constexpr auto kBeyondPatience = 10 * kPatience;

// Fills every seed byte with `byte`, so the same byte always gives the same identity. The window
// (0x22), the device (0x11) and the impostors (0x44, 0x55) therefore each have distinct,
// repeatable ids.
std::shared_ptr<const Identity> identity_from(std::uint8_t byte) {
    EndpointId::Bytes seed{};
    seed.fill(byte);
    return std::make_shared<const Identity>(Identity::from_seed(seed));
}

// A device host built from the transport's listener: it accepts one window and runs `script`
// with the connection on a thread of its own. A held host does not accept until `release`,
// so a window stays in its handshake until the test lets it through.
class TestHost {
  public:
    using Script = std::function<void(pemu_link::HostConnection&)>;

    // Listening on port 0 lets the system pick a free port, which address() then reports. When the
    // host is not held, release() sets the gate before the thread starts, so the thread goes
    // straight to accept.
    TestHost(std::shared_ptr<const Identity> identity, Script script, bool held = false) {
        auto listener = pemu_link::Listener::listen(std::move(identity), "127.0.0.1:0");
        EXPECT_TRUE(listener) << listener.error();
        m_listener = std::move(*listener);
        if (!held) {
            release();
        }
        // The thread blocks on the gate and then in accept until a window connects or the listener
        // is stopped. A failed accept skips the script, so the script only ever runs with a live
        // connection.
        m_thread = std::thread([this, script = std::move(script), gate = m_gate.get_future()] {
            gate.wait();
            auto connection = m_listener->accept();
            if (connection) {
                script(**connection);
            }
        });
    }
    // release() comes first so that a host still held reaches accept. stop() makes that accept
    // return, so join cannot hang when no window ever connected.
    ~TestHost() {
        release();
        m_listener->stop();
        m_thread.join();
    }
    void release() {
        // A std::promise may have its value set only once, so the flag keeps a second release(),
        // or the destructor's call after a manual release, from setting it again.
        if (!m_released) {
            m_released = true;
            m_gate.set_value();
        }
    }
    [[nodiscard]] std::string address() const { return m_listener->local_address(); }

  private:
    std::unique_ptr<pemu_link::Listener> m_listener;
    std::promise<void> m_gate;
    bool m_released = false;
    std::thread m_thread;
};

// A directory that knows where one id was announced, as discovery would after seeing it.
class OneDeviceDirectory final : public pemu_ui::discovery::DeviceDirectory {
  public:
    OneDeviceDirectory(EndpointId id, std::vector<std::string> addresses)
        : m_id(id), m_addresses(std::move(addresses)) {}
    OneDeviceDirectory(EndpointId id, std::string address)
        : OneDeviceDirectory(id, std::vector<std::string>{std::move(address)}) {}
    // Never reports a change and ignores the wake hook: the directory's answer is fixed when it is
    // built.
    bool take_update(std::vector<pemu_ui::discovery::DiscoveredDevice>&) override { return false; }
    [[nodiscard]] std::optional<std::string> address_of(const EndpointId& endpoint) const override {
        // Gives only the first announced address, and nothing for any other id or for an empty
        // list. addresses_of gives every address in order, so a relay that walks the list can be
        // tested against several hosts.
        return endpoint == m_id && !m_addresses.empty() ? std::optional(m_addresses.front()) : std::nullopt;
    }
    [[nodiscard]] std::vector<std::string> addresses_of(const EndpointId& endpoint) const override {
        return endpoint == m_id ? m_addresses : std::vector<std::string>{};
    }
    void set_wake(std::function<void()>) override {}

  private:
    EndpointId m_id;
    std::vector<std::string> m_addresses;
};

// A peer that accepts TCP and never answers, so a window connecting to it stays in its
// handshake until something stops it.
class SilentPeer {
  public:
    // The socket only listens and is never accepted from. The kernel still completes the TCP
    // connect into its backlog, so a window gets connected but never hears a reply.
    SilentPeer() {
        auto listener = test_support::listen_on_loopback();
        EXPECT_TRUE(listener) << listener.error();
        if (listener) {
            m_listener = support::UniqueFd(listener->fd);
            m_port = listener->port;
        }
    }
    [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // Whether a window has connected within `limit` (zero: already).
    [[nodiscard]] bool connected_within(std::chrono::milliseconds limit) const {
        // On a listening socket, POLLIN means a connection is waiting in the backlog. A limit of
        // zero makes poll check once and return at once.
        pollfd ready{m_listener.get(), POLLIN, 0};
        return ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
    }

  private:
    support::UniqueFd m_listener;
    std::uint16_t m_port = 0;
};

class LinkRelayFixture : public ::testing::Test {
  protected:
    // Only fixes the path: the file does not exist until write_addresses, so tests that never
    // write it run with an absent settings file.
    void SetUp() override { m_addresses = m_dir.file("device-addresses"); }

    void write_addresses(const std::string& text) { test_support::write_file(m_addresses, text, 0600); }

    std::unique_ptr<LinkRelay> make_relay(const pemu_ui::discovery::DeviceDirectory& directory) {
        // Reports may come from the relay's own threads, so each one is appended under
        // m_reports_mutex. reports() copies the list under the same lock.
        LinkRelay::Options options{m_window, m_addresses, [this](const std::string& text) {
                                       std::lock_guard lock(m_reports_mutex);
                                       m_reports.push_back(text);
                                   }};
        // Never the user's own network settings: a test reaches no broker it did not start.
        options.network_path = m_dir.file("network.conf");
        // Stays empty, so the relay gets no rendezvous plan, unless a test sets m_meeting before
        // calling make_relay, as the rendezvous test does.
        options.meeting = m_meeting;
        options.limits.handshake = kBeyondPatience;
        options.limits.send = kBeyondPatience;
        options.receive_slice = kBeyondPatience;
        auto relay = std::make_unique<LinkRelay>(directory, std::move(options));
        // The flag is set under the mutex before notify. A wake that fires while pump_until is
        // still pumping therefore stays visible, and the next wait returns at once instead of
        // sleeping.
        relay->set_event_wake([this] {
            std::lock_guard lock(m_wake_mutex);
            m_woken = true;
            m_wake.notify_all();
        });
        return relay;
    }

    // Pumps (sleeping on the backend's wake hook between rounds) until `done` holds.
    bool pump_until(RelayBackend& relay, const std::function<bool()>& done) {
        // One deadline covers all rounds. Each round pumps before checking `done`, so events that
        // are already ready count without any wait. The function returns false only when no wake
        // arrives before the deadline.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            pump_relay(m_endpoint, relay, [&](DeviceEvent&& event) { m_events.push_back(std::move(event)); });
            if (done()) {
                return true;
            }
            std::unique_lock lock(m_wake_mutex);
            // The predicate covers both spurious wakeups and wakes that came before this wait
            // began. Clearing the flag afterwards makes the next round wait for a fresh wake.
            if (!m_wake.wait_until(lock, deadline, [&] { return m_woken; })) {
                return false;
            }
            m_woken = false;
        }
    }
    // True once any Disconnected event for `id` has been collected, whichever session ended first.
    bool ended(std::uint64_t id) const {
        return std::any_of(m_events.begin(), m_events.end(), [&](const DeviceEvent& e) {
            return e.session_id == id && std::holds_alternative<DeviceEvent::Disconnected>(e.value);
        });
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& event : m_events) {
            out.emplace_back(device_event_name(event));
        }
        return out;
    }
    // Looks only at the last event and gives a default DisconnectReason when that event is not a
    // Disconnected one. m_events must not be empty when this is called.
    DisconnectReason last_reason() const {
        const auto* disconnected = std::get_if<DeviceEvent::Disconnected>(&m_events.back().value);
        return disconnected ? disconnected->reason : DisconnectReason{};
    }
    std::vector<std::string> reports() {
        std::lock_guard lock(m_reports_mutex);
        return m_reports;
    }

    test_support::TempDir m_dir;
    std::string m_addresses;
    std::optional<pemu_network::MeetingPlan> m_meeting;
    // The window's identity differs from the device's, so the host can check that
    // connection.peer() is the window's id.
    std::shared_ptr<const Identity> m_window = identity_from(0x22);
    std::shared_ptr<const Identity> m_device = identity_from(0x11);
    // With an empty directory, the settings file is the only place the relay can find an address.
    pemu_ui::discovery::EmptyDirectory m_no_discovery;
    RequestEndpoint m_endpoint;
    std::vector<DeviceEvent> m_events;
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
    bool m_woken = false;
    std::mutex m_reports_mutex;
    std::vector<std::string> m_reports;
};

TEST_F(LinkRelayFixture, EncodedPicturesFromAHostReachTheWindowAndInputReachesTheHost) {
    constexpr std::uint32_t kWidth = 160;
    constexpr std::uint32_t kHeight = 96;
    constexpr int kFrames = 4;
    // Four strongly different quadrant colours, so the decoded pictures can be matched region by
    // region despite lossy encoding.
    const test_pictures::Quadrants colours = {{{220, 30, 30}, {30, 220, 30}, {30, 30, 220}, {230, 230, 40}}};
    std::promise<std::vector<client::Message>> received_promise;
    TestHost device(m_device, [&](pemu_link::HostConnection& connection) {
        EXPECT_EQ(connection.peer(), m_window->id());
        auto encoder = pemu_callstream::encoder::H264Encoder::create({.width = kWidth, .height = kHeight});
        ASSERT_TRUE(encoder) << encoder.error();
        const auto picture = test_pictures::quadrant_picture(kWidth, kHeight, colours);
        ASSERT_TRUE(connection.send(host::Waiting{}));
        ASSERT_TRUE(connection.send(host::Connected{kWidth, kHeight}));
        for (int i = 0; i < kFrames; ++i) {
            // Only the first frame is requested as a key frame. The decoder below can start from
            // it because it sees every frame in order.
            auto unit = encoder->encode(picture, i == 0);
            ASSERT_TRUE(unit) << unit.error();
            ASSERT_TRUE(connection.send(host::Frame{std::move(*unit)}));
        }
        std::vector<client::Message> received;
        for (;;) {
            auto message = connection.receive(kPatience);
            // The host stops at a failed or empty receive, or after the Close it records. Whatever
            // arrived is then handed to the test through the promise.
            if (!message || !*message) {
                break;
            }
            received.push_back(**message);
            if (std::holds_alternative<client::Close>(**message)) {
                break;
            }
        }
        received_promise.set_value(std::move(received));
    });
    // A comment line comes before the entry, so the relay has to skip it to find the device's
    // address.
    write_addresses("# my phone\n" + m_device->id().to_string() + " " + device.address() + "\n");
    auto relay = make_relay(m_no_discovery);

    m_endpoint.queue({DeviceRequest::Open{m_device->id(), 5}});
    std::size_t frames = 0;
    ASSERT_TRUE(pump_until(*relay, [&] {
        frames = static_cast<std::size_t>(
            std::count_if(m_events.begin(), m_events.end(), [](const DeviceEvent& e) {
                return std::holds_alternative<DeviceEvent::Frame>(e.value);
            }));
        return frames == kFrames || ended(5);
    }));
    // Seven events in all: the relay's own Waiting on Open, the host's Waiting, Connected, and the
    // four frames.
    ASSERT_EQ(m_events.size(), 3U + kFrames) << testing::PrintToString(names());
    EXPECT_EQ(m_events[0], (DeviceEvent{5, DeviceEvent::Waiting{}}));
    EXPECT_EQ(m_events[1], (DeviceEvent{5, DeviceEvent::Waiting{}}));
    EXPECT_EQ(m_events[2], (DeviceEvent{5, DeviceEvent::Connected{kWidth, kHeight}}));
    auto decoder = pemu_callstream::decoder::H264Decoder::create();
    ASSERT_TRUE(decoder) << decoder.error();
    for (std::size_t i = 3; i < m_events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_events[i].session_id, 5U);
        const auto* frame = std::get_if<DeviceEvent::Frame>(&m_events[i].value);
        ASSERT_NE(frame, nullptr);
        auto picture = decoder->decode(frame->bytes);
        ASSERT_TRUE(picture);
        // Allows 24 levels of drift per channel for lossy encoding.
        test_pictures::expect_quadrants(*picture, colours, 24);
    }

    // Sent only after the session is connected. The host should see these inputs in this order and
    // then Close, which the expected list below rebuilds.
    const std::vector<DeviceInput> inputs = {DeviceInput::motion(80.5, 40), DeviceInput::press_hint(),
                                             DeviceInput::button(true, kButtonLeft),
                                             DeviceInput::key(false, 30)};
    for (const auto& input : inputs) {
        m_endpoint.queue({DeviceRequest::Input{input, 5}});
    }
    // "address" means the session was reached through a listed address. The rendezvous test
    // expects "direct" instead.
    EXPECT_EQ(relay->path_of(5), "address");
    m_endpoint.queue({DeviceRequest::Close{5}});
    // A single round is enough to hand the inputs and the Close to the relay. The test then waits
    // on the host's promise, not on further events.
    pump_relay(m_endpoint, *relay, [&](DeviceEvent&& event) { m_events.push_back(std::move(event)); });
    auto received = received_promise.get_future();
    ASSERT_EQ(received.wait_for(kPatience), std::future_status::ready);
    std::vector<client::Message> expected;
    for (const auto& input : inputs) {
        expected.emplace_back(client::Input{input});
    }
    expected.emplace_back(client::Close{});
    EXPECT_EQ(received.get(), expected);
    // The session's thread must finish after Close. running_sessions() falling to zero shows that
    // it did.
    ASSERT_TRUE(test_support::wait_until([&] { return relay->running_sessions() == 0; }, kPatience));
}

TEST_F(LinkRelayFixture, TheWindowsRelayReachesADeviceNamedInTheUsersSettings) {
    TestHost device(m_device, [](pemu_link::HostConnection& connection) {
        static_cast<void>(connection.send(host::Connected{320, 200}));
        static_cast<void>(connection.receive(kPatience));
    });
    // Both XDG variables point at the temporary directory, so make_window_relay finds the settings
    // file here and writes its key here rather than in the user's home.
    test_support::ScopedEnv config("XDG_CONFIG_HOME", m_dir.path().c_str());
    test_support::ScopedEnv state("XDG_STATE_HOME", m_dir.path().c_str());
    ::mkdir(m_dir.file("pemu").c_str(), 0700);
    test_support::write_file(m_dir.file("pemu/device-addresses"),
                             m_device->id().to_string() + " " + device.address() + "\n", 0600);
    auto relay = make_window_relay(m_no_discovery);
    relay->set_event_wake([this] {
        std::lock_guard lock(m_wake_mutex);
        m_woken = true;
        m_wake.notify_all();
    });
    m_endpoint.queue({DeviceRequest::Open{m_device->id(), 8}});
    // The host sends no Waiting, so the second event is the Connected it sends after the relay's
    // own Waiting.
    ASSERT_TRUE(pump_until(*relay, [&] { return m_events.size() >= 2 || ended(8); }));
    ASSERT_GE(m_events.size(), 2U) << last_reason().text();
    EXPECT_EQ(m_events[1], (DeviceEvent{8, DeviceEvent::Connected{320, 200}}))
        << testing::PrintToString(names());
    // The window's own identity was created on first use, privately.
    EXPECT_TRUE(test_support::read_file(m_dir.file("pemu/endpoint.key")).has_value());
}

TEST_F(LinkRelayFixture, ADeviceThatCannotProveTheIdIsRefusedBeforeAnyPicture) {
    bool streamed = false;
    // The host holds another identity than the one the window asks for.
    TestHost impostor(identity_from(0x44), [&](pemu_link::HostConnection& connection) {
        // This runs only if the host side completed accept. It staying false shows the window
        // broke off the handshake before any stream began.
        streamed = true;
        static_cast<void>(connection.send(host::Connected{64, 64}));
    });
    write_addresses(m_device->id().to_string() + " " + impostor.address() + "\n");
    auto relay = make_relay(m_no_discovery);
    m_endpoint.queue({DeviceRequest::Open{m_device->id(), 9}});
    ASSERT_TRUE(pump_until(*relay, [&] { return ended(9); }));
    EXPECT_EQ(names(), (std::vector<std::string>{"Waiting", "Disconnected"}));
    // The reason names the address that failed to prove the id, not the id the window asked for.
    EXPECT_EQ(last_reason().text(),
              "Device at " + impostor.address() + " did not prove the expected identity");
    EXPECT_FALSE(streamed);
}

TEST_F(LinkRelayFixture, HowTheHostEndsTheSessionGivesItsReason) {
    const struct {
        const char* name;
        std::function<void(pemu_link::HostConnection&)> script;
        DisconnectReason reason;
    } cases[] = {
        {"consent refused",
         [](pemu_link::HostConnection& c) {
             static_cast<void>(c.send(host::Waiting{}));
             static_cast<void>(c.send(host::Disconnected{host::Disconnected::Reason::Refused, ""}));
         },
         DisconnectReason::of(DisconnectReason::Kind::TargetRevoked)},
        {"host shutting down",
         [](pemu_link::HostConnection& c) {
             static_cast<void>(c.send(host::Connected{64, 64}));
             static_cast<void>(c.send(host::Disconnected{host::Disconnected::Reason::Shutdown, ""}));
         },
         DisconnectReason::of(DisconnectReason::Kind::TargetDisconnected)},
        {"a reason of its own",
         [](pemu_link::HostConnection& c) {
             static_cast<void>(
                 c.send(host::Disconnected{host::Disconnected::Reason::Other, "Screen is locked"}));
         },
         DisconnectReason::other("Screen is locked")},
        {"host vanished without a word",
         [](pemu_link::HostConnection& c) {
             static_cast<void>(c.send(host::Connected{64, 64}));
         },
         DisconnectReason::of(DisconnectReason::Kind::RelayDisconnected)},
    };
    // Session ids are pre-incremented, so the cases use 2, 3, 4 and 5. Each case also gets a fresh
    // host, directory and relay.
    std::uint64_t id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost device(m_device, c.script);
        // No settings file is written, so the address here comes only from discovery.
        OneDeviceDirectory discovery(m_device->id(), device.address());
        auto relay = make_relay(discovery);
        m_events.clear();
        m_endpoint.queue({DeviceRequest::Open{m_device->id(), ++id}});
        ASSERT_TRUE(pump_until(*relay, [&] { return ended(id); }));
        EXPECT_EQ(last_reason(), c.reason);
        EXPECT_EQ(m_events.back().session_id, id);
    }
}

TEST_F(LinkRelayFixture, AnUnknownAddressEndsTheSessionNamingTheSettingsFile) {
    write_addresses("garbage line\n" + m_device->id().to_string() + " no-port-here\n");
    auto relay = make_relay(m_no_discovery);
    // Two Opens make the relay read the file twice. That is what shows each malformed line is
    // reported only once.
    for (std::uint64_t id : {1, 2}) {
        m_endpoint.queue({DeviceRequest::Open{m_device->id(), id}});
        ASSERT_TRUE(pump_until(*relay, [&] { return ended(id); }));
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"Waiting", "Disconnected", "Waiting", "Disconnected"}));
    const std::string text = last_reason().text();
    EXPECT_TRUE(
        text.starts_with("No address is known for device " + m_device->id().to_string().substr(0, 12) + ";"))
        << text;
    EXPECT_NE(text.find(m_addresses), std::string::npos) << text;
    // Each malformed line is reported once, however often the file is read.
    const auto reported = reports();
    ASSERT_EQ(reported.size(), 2U) << testing::PrintToString(reported);
    EXPECT_NE(reported[0].find(m_addresses + ":1:"), std::string::npos) << reported[0];
    EXPECT_NE(reported[1].find(m_addresses + ":2:"), std::string::npos) << reported[1];
}

TEST_F(LinkRelayFixture, CloseWhileConnectingStopsTheAttemptWithoutAnEvent) {
    // Two addresses that never answer: Close during the first attempt ends the session
    // without trying the second.
    SilentPeer first;
    SilentPeer second;
    // The settings file lists the first peer and discovery lists the second, so a session that
    // went on would try the second peer next.
    write_addresses(m_device->id().to_string() + " " + first.address() + "\n");
    OneDeviceDirectory discovery(m_device->id(), second.address());
    auto relay = make_relay(discovery);
    m_endpoint.queue({DeviceRequest::Open{m_device->id(), 3}});
    // A single round delivers the Open. The relay emits Waiting and starts its handshake with the
    // first peer.
    pump_relay(m_endpoint, *relay, [&](DeviceEvent&& event) { m_events.push_back(std::move(event)); });
    ASSERT_TRUE(first.connected_within(kPatience)) << "the session never started its handshake";
    m_endpoint.queue({DeviceRequest::Close{3}});
    pump_relay(m_endpoint, *relay, [&](DeviceEvent&& event) { m_events.push_back(std::move(event)); });
    // The handshake limit is kBeyondPatience, so only the Close can end the session within
    // kPatience.
    ASSERT_TRUE(test_support::wait_until([&] { return relay->running_sessions() == 0; }, kPatience))
        << "Close did not cut the handshake short";
    // A last round picks up anything emitted after Close. The list must still hold only Waiting,
    // because a closed session reports no Disconnected.
    pump_relay(m_endpoint, *relay, [&](DeviceEvent&& event) { m_events.push_back(std::move(event)); });
    EXPECT_EQ(names(), (std::vector<std::string>{"Waiting"}));
    EXPECT_FALSE(second.connected_within(std::chrono::milliseconds(0)))
        << "a closed session tried another address";
}

TEST_F(LinkRelayFixture, EveryAnnouncedAddressIsTriedUntilOneProvesTheId) {
    // Others may announce the device's id too: hosts that cannot prove it.
    enum class Who { Nobody, Device, Impostor, SecondImpostor };
    struct Case {
        const char* label;
        Who settings;
        std::vector<Who> announced;
    };
    const Case cases[] = {
        {"the device announced after another host", Who::Nobody, {Who::Impostor, Who::Device}},
        {"the settings file names another host", Who::Impostor, {Who::Device}},
        {"the device last of several", Who::SecondImpostor, {Who::Impostor, Who::Device}},
    };
    // Session ids start at 21 and rise by one for each case.
    std::uint64_t id = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each host accepts one window, so every case has hosts of its own.
        TestHost device(m_device, [](pemu_link::HostConnection& connection) {
            static_cast<void>(connection.send(host::Connected{320, 200}));
            static_cast<void>(connection.receive(kPatience));
        });
        // Set from the impostor hosts' threads, so it is atomic. Both impostors share the same
        // script.
        std::atomic<bool> impostor_streamed = false;
        auto stream = [&](pemu_link::HostConnection&) { impostor_streamed = true; };
        TestHost impostor(identity_from(0x44), stream);
        TestHost second_impostor(identity_from(0x55), stream);
        auto address = [&](Who who) {
            // Who::Nobody is never passed here. Any value other than Device or Impostor maps to
            // the second impostor.
            return who == Who::Device     ? device.address()
                   : who == Who::Impostor ? impostor.address()
                                          : second_impostor.address();
        };
        write_addresses(
            c.settings == Who::Nobody ? "" : m_device->id().to_string() + " " + address(c.settings) + "\n");
        std::vector<std::string> announced;
        for (const Who who : c.announced) {
            announced.push_back(address(who));
        }
        OneDeviceDirectory discovery(m_device->id(), announced);
        auto relay = make_relay(discovery);
        m_events.clear();
        m_endpoint.queue({DeviceRequest::Open{m_device->id(), ++id}});
        ASSERT_TRUE(pump_until(*relay, [&] { return m_events.size() >= 2 || ended(id); }));
        // Even when impostors are tried first, the last event must be the device's Connected. The
        // message shows the reason if the session ended instead.
        EXPECT_EQ(m_events.back(), (DeviceEvent{id, DeviceEvent::Connected{320, 200}}))
            << testing::PrintToString(names()) << ": " << last_reason().text();
        EXPECT_FALSE(impostor_streamed);
        // The Close lets the device host's receive return, so the TestHost destructor's join does
        // not wait out kPatience.
        m_endpoint.queue({DeviceRequest::Close{id}});
        pump_relay(m_endpoint, *relay, [&](DeviceEvent&& event) { m_events.push_back(std::move(event)); });
    }
}

TEST_F(LinkRelayFixture, DestroyingTheRelayEndsAnOpenSessionAtOnce) {
    std::promise<void> host_done;
    TestHost device(m_device, [&](pemu_link::HostConnection& connection) {
        static_cast<void>(connection.send(host::Connected{64, 64}));
        // Silent from here on: the window's session waits in its receive.
        while (true) {
            auto message = connection.receive(kPatience);
            if (!message || !*message) {
                break;
            }
        }
        host_done.set_value();
    });
    OneDeviceDirectory discovery(m_device->id(), device.address());
    auto relay = make_relay(discovery);
    m_endpoint.queue({DeviceRequest::Open{m_device->id(), 6}});
    ASSERT_TRUE(pump_until(*relay, [&] { return m_events.size() >= 2 || ended(6); }));
    ASSERT_EQ(m_events.back(), (DeviceEvent{6, DeviceEvent::Connected{64, 64}})) << last_reason().text();
    // The reset runs on another thread so that the test can bound its wait with kPatience.
    auto destroyed = std::async(std::launch::async, [&] { relay.reset(); });
    ASSERT_EQ(destroyed.wait_for(kPatience), std::future_status::ready)
        << "the session's receive was not stopped";
    // The host's receive ends once the relay is destroyed, so host_done must follow.
    EXPECT_EQ(host_done.get_future().wait_for(kPatience), std::future_status::ready);
}

TEST_F(LinkRelayFixture, InputBeyondTheQueueIsDroppedWithoutEndingTheSession) {
    // A motion x that no queued input uses, so the host can tell where the flood ends.
    constexpr double kMarker = -1;
    std::atomic<std::size_t> inputs_seen{0};
    std::promise<std::vector<double>> received_promise;
    TestHost device(
        m_device,
        [&](pemu_link::HostConnection& connection) {
            ASSERT_TRUE(connection.send(host::Connected{64, 64}));
            std::vector<double> xs;
            // Collects x values until the marker arrives. For example, with kMaxQueuedInputs
            // inputs followed by the marker, xs ends as 0, 1, and so on up to kMaxQueuedInputs
            // minus one, then -1.
            while (xs.empty() || xs.back() != kMarker) {
                auto message = connection.receive(kPatience);
                if (!message || !*message) {
                    break;
                }
                if (const auto* input = std::get_if<client::Input>(&**message)) {
                    xs.push_back(input->input.x);
                    ++inputs_seen;
                }
            }
            received_promise.set_value(std::move(xs));
            // Stays until the window closes, so the session's end is the window's choice.
            for (;;) {
                auto message = connection.receive(kPatience);
                if (!message || !*message || std::holds_alternative<client::Close>(**message)) {
                    return;
                }
            }
        },
        /*held=*/true);
    write_addresses(m_device->id().to_string() + " " + device.address() + "\n");
    auto relay = make_relay(m_no_discovery);
    // The host is held, so the session stays in its handshake and cannot send. Every Input in this
    // round therefore lands in the session's own queue.
    m_endpoint.queue({DeviceRequest::Open{m_device->id(), 4}});
    // While the host holds the handshake, the session's queue fills; the rest is dropped.
    for (std::size_t i = 0; i < LinkRelay::kMaxQueuedInputs + 100; ++i) {
        m_endpoint.queue({DeviceRequest::Input{DeviceInput::motion(static_cast<double>(i), 0), 4}});
    }
    pump_relay(m_endpoint, *relay, [&](DeviceEvent&& event) { m_events.push_back(std::move(event)); });
    device.release();
    // Waits until the whole queue has reached the host before sending the marker, so the marker
    // cannot be the input that gets dropped.
    ASSERT_TRUE(test_support::wait_until([&] { return inputs_seen.load() >= LinkRelay::kMaxQueuedInputs; },
                                         kPatience));
    // Once the queue has gone out, input flows again.
    m_endpoint.queue({DeviceRequest::Input{DeviceInput::motion(kMarker, 0), 4}});
    pump_relay(m_endpoint, *relay, [&](DeviceEvent&& event) { m_events.push_back(std::move(event)); });
    auto received = received_promise.get_future();
    ASSERT_EQ(received.wait_for(kPatience), std::future_status::ready);
    std::vector<double> expected;
    for (std::size_t i = 0; i < LinkRelay::kMaxQueuedInputs; ++i) {
        expected.push_back(static_cast<double>(i));
    }
    expected.push_back(kMarker);
    EXPECT_EQ(received.get(), expected);
    // Waits for Waiting and Connected. The session must still be open after dropping inputs.
    ASSERT_TRUE(pump_until(*relay, [&] { return m_events.size() >= 2; }));
    EXPECT_FALSE(ended(4)) << testing::PrintToString(names());
    m_endpoint.queue({DeviceRequest::Close{4}});
    // Close lets the host script's final loop return.
    pump_relay(m_endpoint, *relay, [&](DeviceEvent&& event) { m_events.push_back(std::move(event)); });
}

TEST_F(LinkRelayFixture, ADeviceNoAddressReachesIsMetThroughTheRendezvous) {
    auto broker = test_support::TestBroker::start(m_dir.path());
    if (!broker) {
        // Used when the broker cannot be started.
        REMOTE_MISSING_PEER(broker.error());
    }
    pemu_network::MeetingPlan plan;
    plan.rendezvous.server = {(*broker)->host(), (*broker)->port()};
    // Offers only the loopback address as an ICE candidate, so the meeting is made on this
    // machine.
    plan.ice.local_addresses = {"127.0.0.1"};
    std::promise<std::unique_ptr<pemu_link::HostConnection>> delivered;
    auto responder = pemu_network::RendezvousResponder::start(
        m_device, plan, [this](const EndpointId& id) { return id == m_window->id(); },
        [&](std::unique_ptr<pemu_link::HostConnection> connection, pemu_network::IcePath) {
            delivered.set_value(std::move(connection));
        },
        [](const std::string&) {});
    ASSERT_TRUE(responder) << responder.error();
    // The address the user wrote down is stale: nothing listens there any more.
    test_support::ClosedPort stale;
    // The stale port is listed in the settings file, so the relay tries it before turning to the
    // rendezvous.
    write_addresses(m_device->id().to_string() + " 127.0.0.1:" + std::to_string(stale.port()) + "\n");
    // Must be set before make_relay, which copies it into the relay's options.
    m_meeting = plan;
    auto relay = make_relay(m_no_discovery);

    m_endpoint.queue({DeviceRequest::Open{m_device->id(), 9}});
    // The first event, the relay's Waiting, shows that the Open was taken. The host side is then
    // awaited through the responder.
    ASSERT_TRUE(pump_until(*relay, [&] { return !m_events.empty(); }));
    auto host_side = delivered.get_future();
    ASSERT_EQ(host_side.wait_for(kPatience), std::future_status::ready);
    auto connection = host_side.get();
    EXPECT_EQ(connection->peer(), m_window->id());
    ASSERT_TRUE(connection->send(host::Connected{320, 200}));
    ASSERT_TRUE(pump_until(*relay, [&] { return m_events.size() >= 2 || ended(9); }));
    EXPECT_EQ(m_events.back(), (DeviceEvent{9, DeviceEvent::Connected{320, 200}})) << last_reason().text();
    // "direct" marks a session reached through the rendezvous, as opposed to "address" for one
    // reached through the settings file.
    EXPECT_EQ(relay->path_of(9), "direct");
    const auto seen = reports();
    // A report mentioning the stale port shows the listed address was tried and failed before the
    // meeting.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const std::string& text) {
        return text.find(std::to_string(stale.port())) != std::string::npos;
    })) << "the stale address was tried first";
}

} // namespace
