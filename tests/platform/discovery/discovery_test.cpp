/*
 * Runs the discovery code end to end against a private mDNS daemon. SetUp in DiscoveryTest starts
 * an MdnsDaemon, or skips when the machine cannot run one. Each test then opens a directory
 * through a Watcher, publishes announcements or raw TXT records, and polls until the expected
 * device state appears or kSeenLimit passes. The DiscoveryWithoutBus tests point the environment
 * at a bus socket that does not exist and need no daemon.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/MissingPeer.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/TestSupport.h"
#include "platform/discovery/Announcement.h"
#include "platform/discovery/DeviceDirectory.h"
#include "platform/discovery/MdnsDaemon.h"
#include "platform/discovery/TxtPublisher.h"
#include "support/Random.h"

namespace pemu_ui::discovery {
namespace {

using discovery_test::MdnsDaemon;
using pemu_endpoint::EndpointId;
using test_support::wait_until;

/// Announcements travel through the daemon's probing (about a second); allow for a loaded machine.
constexpr auto kSeenLimit = std::chrono::seconds(30);

// A random seed keeps ids apart between test processes whose daemons hear each other.
EndpointId fresh_id() {
    EndpointId::Bytes seed{};
    support::fill_random(seed.data(), seed.size());
    return EndpointId::from_secret_seed(seed);
}

/// A name no other test running beside this one uses: their daemons hear each other.
std::string unique_name(const std::string& base) {
    // For example, base "Studio Node" in process 1234 gives "Studio Node 1234".
    return base + " " + std::to_string(::getpid());
}

/// The window's side: a directory whose list is taken whenever it says it changed.
class Watcher {
  public:
    // The hook only counts. The counter is atomic so wakes can read it while the hook updates it.
    explicit Watcher(std::unique_ptr<DeviceDirectory> directory) : m_directory(std::move(directory)) {
        m_directory->set_wake([this] { ++m_wakes; });
    }

    /// Waits until a device with `endpoint` is listed with the given online flag.
    std::optional<DiscoveredDevice> wait_for(const EndpointId& endpoint, bool online) {
        // Each poll pulls the latest update into m_list and looks the id up again. The result of
        // wait_until is not used: found is checked once more instead.
        std::optional<DiscoveredDevice> found;
        wait_until(
            [&] {
                m_directory->take_update(m_list);
                found = find(endpoint);
                return found && found->online == online;
            },
            kSeenLimit);
        // A device that was found but has the wrong online flag still counts as not found.
        return found && found->online == online ? found : std::nullopt;
    }

    // Searches only the list from the last take_update; it does not ask the directory.
    [[nodiscard]] std::optional<DiscoveredDevice> find(const EndpointId& endpoint) const {
        auto it =
            std::find_if(m_list.begin(), m_list.end(), [&](const auto& d) { return d.endpoint == endpoint; });
        return it == m_list.end() ? std::nullopt : std::optional<DiscoveredDevice>(*it);
    }
    [[nodiscard]] const std::vector<DiscoveredDevice>& list() const { return m_list; }
    // Lets a test call take_update with its own wait condition, as the conflict test does.
    [[nodiscard]] std::vector<DiscoveredDevice>& list_for_update() { return m_list; }
    [[nodiscard]] DeviceDirectory& directory() { return *m_directory; }
    [[nodiscard]] int wakes() const { return m_wakes.load(); }

  private:
    std::unique_ptr<DeviceDirectory> m_directory;
    std::vector<DiscoveredDevice> m_list;
    std::atomic<int> m_wakes{0};
};

class DiscoveryTest : public ::testing::Test {
  protected:
    // A non-root run and a missing program are skips; any other start failure fails the test with
    // the daemon's log text.
    void SetUp() override {
        if (::geteuid() != 0) {
            REMOTE_MISSING_PEER("a private mDNS daemon needs root (a mount namespace for its fixed pid file)");
        }
        std::string why;
        m_daemon = MdnsDaemon::start(&why);
        if (!m_daemon && why.find("not installed") != std::string::npos) {
            REMOTE_MISSING_PEER(why);
        }
        ASSERT_TRUE(m_daemon) << why;
    }

    // open_device_directory gives an EmptyDirectory when it cannot reach the daemon. That is
    // reported as a failure, but the watcher is still built so the test can run on.
    std::unique_ptr<Watcher> watch() {
        auto directory = open_device_directory();
        EXPECT_EQ(dynamic_cast<EmptyDirectory*>(directory.get()), nullptr) << "the daemon is not reachable";
        return std::make_unique<Watcher>(std::move(directory));
    }

    std::unique_ptr<MdnsDaemon> m_daemon;
};

TEST_F(DiscoveryTest, AnAnnouncedDeviceIsListedGoesOfflineWhenWithdrawnAndComesBack) {
    auto watcher = watch();
    const auto id = fresh_id();
    const std::string name = unique_name("Studio Node");
    constexpr std::uint16_t kPort = 4711;

    auto announcement = Announcement::publish(name, id, kPort);
    ASSERT_TRUE(announcement) << announcement.error();
    auto seen = watcher->wait_for(id, true);
    ASSERT_TRUE(seen) << "the announced device was never listed";
    EXPECT_EQ(seen->name, name);
    EXPECT_EQ(seen->address, "127.0.0.1:4711");
    EXPECT_EQ(watcher->directory().address_of(id), "127.0.0.1:4711");
    // The hook runs just after the list is published, outside the directory's lock, so the list can be
    // taken a moment before the wake-up arrives.
    EXPECT_TRUE(wait_until([&] { return watcher->wakes() > 0; }, kSeenLimit))
        << "the directory never woke the loop";
    EXPECT_TRUE(wait_until([&] { return announcement->established(); }, kSeenLimit));
    EXPECT_EQ(announcement->current_name(), name);

    // Replacing the value destroys the Announcement it held, which withdraws the service.
    announcement = support::fail("withdrawn");
    auto gone = watcher->wait_for(id, false);
    ASSERT_TRUE(gone) << "the withdrawn device did not turn offline";
    EXPECT_EQ(gone->name, name);
    EXPECT_EQ(watcher->directory().address_of(id), "127.0.0.1:4711");

    auto again = Announcement::publish(name, id, kPort);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(watcher->wait_for(id, true)) << "the device did not come back online";
}

TEST_F(DiscoveryTest, AnnouncementsWithoutAValidEndpointIdAreNotListed) {
    auto watcher = watch();
    struct Case {
        const char* label;
        std::vector<std::string> txt;
    };
    const Case cases[] = {
        {"not hex", {"id=zz"}},
        {"not a curve point", {"id=" + std::string(64, 'f')}},
        {"no id at all", {}},
    };
    // Each case uses its own id and name, so services left from earlier cases cannot satisfy its
    // waits.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].label);
        // The service starts out valid, so the directory provably follows it; then its record
        // turns bad. The device turning offline shows the bad record was read, so the list
        // taken then is the directory's answer to it, not a list from before it arrived.
        const auto id = fresh_id();
        const std::string name = unique_name("Bad Id " + std::to_string(i));
        std::string why;
        auto publisher = discovery_test::TxtPublisher::publish(name, 4711, {"id=" + id.to_string()}, &why);
        ASSERT_TRUE(publisher) << why;
        ASSERT_TRUE(watcher->wait_for(id, true)) << "the valid record was never listed";
        ASSERT_TRUE(publisher->set_txt(cases[i].txt, &why)) << why;
        ASSERT_TRUE(watcher->wait_for(id, false)) << "the directory never read the changed record";
        // Any device listed under this name must be the one with the original, valid id; a device
        // with another id would mean the bad record was listed.
        for (const auto& device : watcher->list()) {
            if (device.name == name) {
                EXPECT_EQ(device.endpoint, id) << "the bad record was listed as a device";
            }
        }
    }
}

// A second service claims the same id. It must be listed once, marked conflicting, and both
// addresses kept until the claimant withdraws.
TEST_F(DiscoveryTest, AnIdAnnouncedByTwoServicesIsMarkedConflictingWithBothAddresses) {
    auto watcher = watch();
    const auto id = fresh_id();
    auto device = Announcement::publish(unique_name("Real"), id, 4711);
    ASSERT_TRUE(device) << device.error();
    auto seen = watcher->wait_for(id, true);
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->conflicting);

    // Another service claims the same id: listed once, marked, and both addresses are kept
    // for the handshake to choose between.
    auto claimant = Announcement::publish(unique_name("Claimant"), id, 4712);
    ASSERT_TRUE(claimant) << claimant.error();
    // Sorted before comparing, because this test does not check the order addresses_of returns.
    const std::vector<std::string> both = {"127.0.0.1:4711", "127.0.0.1:4712"};
    ASSERT_TRUE(wait_until(
        [&] {
            // take_update runs inside the condition, so each poll sees the latest list.
            watcher->directory().take_update(watcher->list_for_update());
            const auto found = watcher->find(id);
            return found && found->conflicting;
        },
        kSeenLimit))
        << "the second claim of the id was not marked";
    EXPECT_EQ(std::count_if(watcher->list().begin(), watcher->list().end(),
                            [&](const DiscoveredDevice& d) { return d.endpoint == id; }),
              1);
    auto addresses = watcher->directory().addresses_of(id);
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, both);

    // Once the claimant withdraws, the mark goes.
    claimant = support::fail("withdrawn");
    ASSERT_TRUE(wait_until(
        [&] {
            watcher->directory().take_update(watcher->list_for_update());
            const auto found = watcher->find(id);
            return found && found->online && !found->conflicting;
        },
        kSeenLimit));
    EXPECT_EQ(watcher->directory().addresses_of(id), std::vector<std::string>{"127.0.0.1:4711"});
}

// The daemon moves the second announcement to another name. The test expects the alternative to
// begin with the original name.
TEST_F(DiscoveryTest, ASecondDeviceWithTheSameNameMovesToAnAlternativeName) {
    auto watcher = watch();
    const std::string name = unique_name("Twin");
    const auto first_id = fresh_id();
    const auto second_id = fresh_id();
    auto first = Announcement::publish(name, first_id, 4711);
    ASSERT_TRUE(first) << first.error();
    auto second = Announcement::publish(name, second_id, 4712);
    ASSERT_TRUE(second) << second.error();

    const auto first_seen = watcher->wait_for(first_id, true);
    const auto second_seen = watcher->wait_for(second_id, true);
    ASSERT_TRUE(first_seen && second_seen);
    EXPECT_NE(first_seen->name, second_seen->name);
    EXPECT_EQ(first->current_name(), first_seen->name);
    EXPECT_EQ(second->current_name(), second_seen->name);
    // rfind at position 0 is a starts-with test: 0 only when the alternative begins with the
    // original name.
    EXPECT_EQ(second_seen->name.rfind(name, 0), 0u)
        << "the alternative keeps the name: " << second_seen->name;
    EXPECT_EQ(second_seen->address, "127.0.0.1:4712");
}

// The daemon stops while the announcement and the directory stay open. The device must turn
// offline and come back without either being rebuilt.
TEST_F(DiscoveryTest, ADaemonRestartTurnsDevicesOfflineAndTheAnnouncementReturns) {
    auto watcher = watch();
    const auto id = fresh_id();
    auto announcement = Announcement::publish(unique_name("Restart"), id, 4711);
    ASSERT_TRUE(announcement) << announcement.error();
    ASSERT_TRUE(watcher->wait_for(id, true));

    // The bus stays up; only the daemon goes.
    m_daemon->stop_daemon();
    ASSERT_TRUE(watcher->wait_for(id, false)) << "devices stayed online without a daemon";
    EXPECT_FALSE(announcement->established());

    std::string why;
    // The restart writes a new numbered log, and the daemon is again polled until it runs.
    ASSERT_TRUE(m_daemon->start_daemon(&why)) << why;
    // Both sides reconnect on their own: the announcement registers again and the directory
    // browses again.
    EXPECT_TRUE(watcher->wait_for(id, true)) << "the device did not return after the restart";
}

// The bus is up but no daemon runs: the directory is empty, and publishing fails with a message
// naming the local network.
TEST_F(DiscoveryTest, WithoutTheDaemonTheDirectoryIsEmptyAndAnnouncingFailsClearly) {
    m_daemon->stop_daemon();
    auto directory = open_device_directory();
    EXPECT_NE(dynamic_cast<EmptyDirectory*>(directory.get()), nullptr);
    auto announcement = Announcement::publish("Lonely", fresh_id(), 4711);
    ASSERT_FALSE(announcement);
    EXPECT_NE(announcement.error().find("not announced on the local network"), std::string::npos)
        << announcement.error();
}

// The socket path in an empty temporary directory is never created, so no bus answers there.
TEST(DiscoveryWithoutBus, TheDirectoryIsEmptyAndAnnouncingFailsClearly) {
    test_support::TempDir dir;
    const std::string address = "unix:path=" + dir.file("no-bus");
    test_support::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", address.c_str());
    // Without this, libdbus would keep an address cached earlier in the process and never try the
    // missing bus.
    discovery_test::forget_bus_address();
    auto directory = open_device_directory();
    EXPECT_NE(dynamic_cast<EmptyDirectory*>(directory.get()), nullptr);
    std::vector<DiscoveredDevice> list;
    // An empty directory reports no update, so the list stays as passed in.
    EXPECT_FALSE(directory->take_update(list));

    auto announcement = Announcement::publish("Lonely", fresh_id(), 4711);
    ASSERT_FALSE(announcement);
    EXPECT_NE(announcement.error().find("not announced on the local network"), std::string::npos)
        << announcement.error();
}

// An empty name or port 0 makes publish return a failure; no daemon is started for this test.
TEST(DiscoveryWithoutBus, AnnouncementsNeedANameAndAPort) {
    struct Case {
        const char* label;
        std::string name;
        std::uint16_t port;
    };
    const Case cases[] = {{"empty name", "", 4711}, {"port 0", "Studio", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(Announcement::publish(c.name, fresh_id(), c.port));
    }
}

} // namespace
} // namespace pemu_ui::discovery
