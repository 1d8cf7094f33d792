/*
 * Exercises DeviceTable, display_name and format_service_address without a daemon. Each test feeds
 * ServiceSighting values under ServiceKeys to resolved and removed, may call lost_all, and checks
 * devices, address_of and addresses_of. The boolean returns of resolved, removed and lost_all are
 * checked as "the visible list changed". Endpoint ids come from fixed seeds, so every run sees the
 * same ids.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <arpa/inet.h>

#include "platform/discovery/AvahiAddress.h"
#include "platform/discovery/DeviceTable.h"
#include "support/Utf8.h"

namespace pemu_ui::discovery {
namespace {

using pemu_endpoint::EndpointId;

// Every seed byte is the same value, so id_of(1) and id_of(2) are distinct ids that are the same
// on every run.
EndpointId id_of(std::uint8_t seed) {
    EndpointId::Bytes bytes{};
    bytes.fill(seed);
    return EndpointId::from_secret_seed(bytes);
}

// "d7" and the like, built without `const char* + std::string`, which GCC 12 at -O3 warns
// about wrongly (-Wrestrict).
std::string numbered(std::string prefix, std::size_t i) {
    prefix += std::to_string(i);
    return prefix;
}

// Keys that differ in interface, protocol or name are separate instances, even when they announce
// the same id.
ServiceKey key_of(std::string name, int interface = 1, int protocol = 0) {
    return ServiceKey{interface, protocol, std::move(name), "local"};
}

// Each malformed id makes resolved return false and leaves the table empty. The final valid id
// shows that the same call does accept a well-formed one.
TEST(DeviceTable, AnnouncementsWhoseIdIsNotAnEndpointIdAreIgnored) {
    const std::string valid = id_of(1).to_string();
    struct Case {
        const char* label;
        std::string id_text;
    };
    // The cases go one hex digit short and one long, use 64 digits that do not form an accepted
    // id, and append a NUL or a second id. Each must be rejected as a whole rather than by reading
    // a valid prefix.
    const Case cases[] = {
        {"missing", ""},
        {"not hex", "zz"},
        {"one digit short", valid.substr(1)},
        {"one digit long", valid + "0"},
        {"not a curve point", std::string(64, 'f')},
        {"a NUL after the id", valid + std::string(1, '\0')},
        {"a second id after the id", valid + "," + id_of(2).to_string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DeviceTable table;
        // A fresh table per case keeps one rejection from hiding another.
        EXPECT_FALSE(table.resolved(key_of("bad"), ServiceSighting{"bad", c.id_text, "127.0.0.1:1", false}));
        EXPECT_TRUE(table.devices().empty());
    }
    DeviceTable table;
    EXPECT_TRUE(table.resolved(key_of("good"), ServiceSighting{"good", valid, "127.0.0.1:1", false}));
    ASSERT_EQ(table.devices().size(), 1u);
}

// The second sighting under the same key still changes the list. The device stays listed, but
// offline, because its only instance no longer carries a valid id.
TEST(DeviceTable, AnInstanceWhoseIdTurnsBadNoLongerKeepsItsDeviceOnline) {
    DeviceTable table;
    const auto id = id_of(1);
    table.resolved(key_of("a"), ServiceSighting{"a", id.to_string(), "127.0.0.1:1", false});
    // true because the device's online flag changed, though no device was added.
    EXPECT_TRUE(table.resolved(key_of("a"), ServiceSighting{"a", "zz", "127.0.0.1:1", false}));
    ASSERT_EQ(table.devices().size(), 1u);
    EXPECT_FALSE(table.devices()[0].online);
}

TEST(DeviceTable, NamesAreRepairedCleanedAndBounded) {
    struct Case {
        const char* label;
        std::string raw;
        std::string shown;
    };
    // Invalid bytes and control characters become the replacement character. The listed invisible
    // formatting characters are removed outright, and the code points just outside the removed
    // ranges are kept.
    const Case cases[] = {
        {"plain", "Studio Node", "Studio Node"},
        {"invalid UTF-8", "Bad\xC3(", "Bad\xEF\xBF\xBD("},
        {"control characters", "a\nb\x1B[2Jc\x7F",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD[2Jc\xEF\xBF\xBD"},
        // U+202E RIGHT-TO-LEFT OVERRIDE, U+202A, U+202C, U+2066..U+2069 isolates, marks.
        {"bidirectional overrides and embeddings", "\u202Eevil\u202A\u202B\u202C\u202Dname", "evilname"},
        {"bidirectional isolates", "\u2066a\u2067b\u2068c\u2069", "abc"},
        {"bidirectional marks", "\u200Ea\u200Fb\u061Cc", "abc"},
        {"zero-width characters", "Off\u200Bi\u200Cc\u200De\u2060\uFEFF", "Office"},
        {"only invisible characters", "\u200B\u202E", ""},
        {"neighbours of the removed ranges stay", "\u200A\u2029\u202F\u2065\u206A",
         "\u200A\u2029\u202F\u2065\u206A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(display_name(c.raw), c.shown);
    }
    // A long name stops before the limit without cutting a character in half.
    std::string long_name;
    for (int i = 0; i < 100; ++i) {
        long_name += "\xC3\xA9"; // é
    }
    // 100 two-byte characters make 200 bytes. A cut that must not split one can land a byte short
    // of the limit, hence the lower bound of kMaxNameBytes - 1; single-byte characters fill the
    // limit exactly.
    const std::string shown = display_name(long_name);
    EXPECT_LE(shown.size(), DeviceTable::kMaxNameBytes);
    EXPECT_GE(shown.size(), DeviceTable::kMaxNameBytes - 1);
    EXPECT_TRUE(support::is_valid_utf8(shown));
    EXPECT_EQ(display_name(std::string(DeviceTable::kMaxNameBytes, 'x')).size(), DeviceTable::kMaxNameBytes);
    EXPECT_EQ(display_name(std::string(DeviceTable::kMaxNameBytes + 1, 'x')).size(),
              DeviceTable::kMaxNameBytes);
    // Removed characters take no room: a long run of them does not push the name out.
    std::string padded;
    // Each zero-width character takes several bytes, so the raw text is far over the limit. The
    // result is "Studio" only if removal happens before truncation.
    for (std::size_t i = 0; i < DeviceTable::kMaxNameBytes; ++i) {
        padded += "\u200B";
    }
    // Truncating first would have kept only invisible characters, and the result would be empty.
    EXPECT_EQ(display_name(padded + "Studio"), "Studio");
    // The table shows names the same way.
    DeviceTable table;
    // An empty address is accepted; the name still goes through display_name.
    table.resolved(key_of("x"), ServiceSighting{"\u202EStudio\u200B", id_of(1).to_string(), "", false});
    ASSERT_EQ(table.devices().size(), 1u);
    EXPECT_EQ(table.devices()[0].name, "Studio");
}

// Walks one device through gone, back and lost-all. The device keeps its name and last address
// while offline.
TEST(DeviceTable, AGoneDeviceStaysListedOfflineAndComesBackOnline) {
    DeviceTable table;
    const auto id = id_of(1);
    table.resolved(key_of("Studio"), ServiceSighting{"Studio", id.to_string(), "127.0.0.1:4711", false});
    // The first removal turns the device offline, so it returns true; the second changes nothing
    // and returns false.
    EXPECT_TRUE(table.removed(key_of("Studio")));
    // The DiscoveredDevice fields in brace order are name, endpoint, address and online; a fifth,
    // conflicting, appears further down.
    EXPECT_EQ(table.devices(), (std::vector<DiscoveredDevice>{{"Studio", id, "127.0.0.1:4711", false}}));
    EXPECT_EQ(table.address_of(id), "127.0.0.1:4711");
    EXPECT_FALSE(table.removed(key_of("Studio")));

    EXPECT_TRUE(
        table.resolved(key_of("Studio"), ServiceSighting{"Studio", id.to_string(), "127.0.0.1:4712", false}));
    EXPECT_EQ(table.devices(), (std::vector<DiscoveredDevice>{{"Studio", id, "127.0.0.1:4712", true}}));

    // lost_all turns every device offline; a second call finds nothing online and returns false.
    EXPECT_TRUE(table.lost_all());
    EXPECT_FALSE(table.devices()[0].online);
    EXPECT_FALSE(table.lost_all());
}

// Two instances of one device on interface 2, IPv4 (protocol 0) and IPv6 (protocol 1). Whichever
// arrives first, the IPv4 address is shown.
TEST(DeviceTable, ADeviceSeenTwiceShowsItsIpv4AddressWhateverTheOrder) {
    const std::string id = id_of(1).to_string();
    const ServiceSighting v4{"Studio", id, "192.0.2.7:4711", false};
    const ServiceSighting v6{"Studio", id, "[2001:db8::7]:4711", true};
    for (const bool v6_first : {true, false}) {
        SCOPED_TRACE(v6_first ? "IPv6 first" : "IPv4 first");
        DeviceTable table;
        if (v6_first) {
            table.resolved(key_of("Studio", 2, 1), v6);
            table.resolved(key_of("Studio", 2, 0), v4);
        } else {
            table.resolved(key_of("Studio", 2, 0), v4);
            // With IPv4 already shown, the IPv6 instance changes nothing visible, so resolved
            // returns false.
            EXPECT_FALSE(table.resolved(key_of("Studio", 2, 1), v6));
        }
        ASSERT_EQ(table.devices().size(), 1u);
        EXPECT_EQ(table.devices()[0].address, "192.0.2.7:4711");
        // The other instance keeps the device online when one goes.
        EXPECT_TRUE(table.removed(key_of("Studio", 2, 0)));
        EXPECT_EQ(table.devices()[0].address, "[2001:db8::7]:4711");
        EXPECT_TRUE(table.devices()[0].online);
    }
}

// Five sightings claim one id: three interfaces, both families, and a second service named
// "Other".
TEST(DeviceTable, EveryAddressAnnouncedForAnIdIsKeptTheShownOneFirst) {
    DeviceTable table;
    const auto id = id_of(1);
    const std::string text = id.to_string();
    // Interfaces, address families and a second service all claiming the id; one address twice.
    table.resolved(key_of("Studio", 2, 1),
                   ServiceSighting{"Studio", text, "[2001:db8::7]:4711", true, "studio"});
    table.resolved(key_of("Studio", 3, 0),
                   ServiceSighting{"Studio", text, "198.51.100.7:4711", false, "studio"});
    table.resolved(key_of("Studio", 2, 0),
                   ServiceSighting{"Studio", text, "192.0.2.7:4711", false, "studio"});
    table.resolved(key_of("Other", 2, 0), ServiceSighting{"Other", text, "192.0.2.9:5000", false, "other"});
    table.resolved(key_of("Studio", 4, 0),
                   ServiceSighting{"Studio", text, "192.0.2.7:4711", false, "studio"});
    const std::vector<std::string> all = {"192.0.2.9:5000", "192.0.2.7:4711", "198.51.100.7:4711",
                                          "[2001:db8::7]:4711"};
    EXPECT_EQ(table.addresses_of(id), all);
    EXPECT_EQ(table.address_of(id), all.front());
    EXPECT_EQ(table.devices()[0].address, all.front());
    // An id never announced gives an empty list, not an error.
    EXPECT_TRUE(table.addresses_of(id_of(2)).empty());

    // Dropping the "Other" instance removes only its address; the addresses of the Studio
    // instances stay in the same order.
    table.removed(key_of("Other", 2, 0));
    EXPECT_EQ(table.addresses_of(id), (std::vector<std::string>{all.begin() + 1, all.end()}));
    // Gone, the device keeps the addresses it was last seen at.
    EXPECT_TRUE(table.lost_all());
    EXPECT_EQ(table.addresses_of(id), (std::vector<std::string>{all.begin() + 1, all.end()}));
}

TEST(DeviceTable, AnIdClaimedByDisagreeingAnnouncementsIsMarkedConflicting) {
    const auto id = id_of(1);
    const std::string text = id.to_string();
    struct Case {
        const char* label;
        ServiceKey second_key;
        ServiceSighting second;
        bool conflicting;
    };
    // The fifth sighting field is what the labels call the host. The same service name and host on
    // another interface or protocol is one service. Another service name, or another host under
    // the same name, makes a conflicting claim.
    const Case cases[] = {
        {"the same service on another interface",
         key_of("Studio", 2),
         {"Studio", text, "10.0.0.1:1", false, "studio"},
         false},
        {"the same service over IPv6",
         key_of("Studio", 1, 1),
         {"Studio", text, "[fe80::1%lo]:1", true, "studio"},
         false},
        {"another name on the same host",
         key_of("Studio #2"),
         {"Studio #2", text, "127.0.0.1:2", false, "studio"},
         true},
        {"the same name from another host",
         key_of("Studio", 2),
         {"Studio", text, "10.0.0.2:1", false, "intruder"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DeviceTable table;
        table.resolved(key_of("Studio"), ServiceSighting{"Studio", text, "127.0.0.1:1", false, "studio"});
        EXPECT_FALSE(table.devices()[0].conflicting);
        // resolved returns true exactly in the conflicting cases, since only the flag changes what
        // devices() shows.
        EXPECT_EQ(table.resolved(c.second_key, c.second), c.conflicting) << "a flag change is a list change";
        ASSERT_EQ(table.devices().size(), 1u);
        EXPECT_EQ(table.devices()[0].conflicting, c.conflicting);
        // The device keeps the name of its "Studio" instance whichever claim came second.
        EXPECT_EQ(table.devices()[0].name, "Studio");
        // The claim ends when the other announcement goes; one device on its own is no conflict.
        table.removed(c.second_key);
        // Removing the second key leaves one announcement, which cannot conflict with itself.
        EXPECT_FALSE(table.devices()[0].conflicting);
    }
    // Offline, a device keeps the mark it was last seen with, as it keeps its addresses.
    DeviceTable table;
    table.resolved(key_of("Studio"), ServiceSighting{"Studio", text, "127.0.0.1:1", false, "studio"});
    table.resolved(key_of("Fake"), ServiceSighting{"Fake", text, "127.0.0.1:9", false, "fake"});
    table.lost_all();
    // The key "Fake" sorts before "Studio", so the offline device is named "Fake". It also keeps
    // the conflicting flag it last had, as the fifth field.
    EXPECT_EQ(table.devices(), (std::vector<DiscoveredDevice>{{"Fake", id, "127.0.0.1:9", false, true}}));
}

// Three keys announce two ids. Keys "x" and "z" share the lower id, so that device is named after
// key "x" ("Alpha"), not "Zeta". The two "Alpha" devices are then ordered by id bytes.
TEST(DeviceTable, DevicesAreOrderedByNameThenId) {
    DeviceTable table;
    const auto a = id_of(1);
    const auto b = id_of(2);
    // std::minmax with a byte comparator makes low sort before high, whatever ids the seeds
    // produce.
    const auto& [low, high] =
        std::minmax(a, b, [](const EndpointId& x, const EndpointId& y) { return x.bytes() < y.bytes(); });
    table.resolved(key_of("z"), ServiceSighting{"Zeta", low.to_string(), "", false});
    table.resolved(key_of("y"), ServiceSighting{"Alpha", high.to_string(), "", false});
    table.resolved(key_of("x"), ServiceSighting{"Alpha", low.to_string(), "", false});
    const auto list = table.devices();
    ASSERT_EQ(list.size(), 2u);
    // "x" and "z" announce the same id: one device, named after its first instance by key.
    EXPECT_EQ(list[0].endpoint, low);
    EXPECT_EQ(list[1].endpoint, high);
    EXPECT_EQ(list[0].name, "Alpha");
    EXPECT_EQ(list[1].name, "Alpha");
    // Every sighting here had an empty address, so address_of has nothing to give.
    EXPECT_FALSE(table.address_of(low).has_value());
}

// Two limits are checked: the number of distinct devices, and the number of followed instances
// across all devices.
TEST(DeviceTable, AFloodOfAnnouncementsIsBounded) {
    DeviceTable table;
    // Distinct devices: at most kMaxDevices are kept.
    for (std::size_t i = 0; i < DeviceTable::kMaxDevices + 10; ++i) {
        EndpointId::Bytes seed{};
        // The bytes of i go into the start of an otherwise zero seed, so each i gives its own id.
        std::memcpy(seed.data(), &i, sizeof i);
        const auto id = EndpointId::from_secret_seed(seed);
        table.resolved(key_of(numbered("d", i)), ServiceSighting{"d", id.to_string(), "", false});
    }
    EXPECT_EQ(table.devices().size(), DeviceTable::kMaxDevices);

    // Instances of one device: once kMaxInstances are followed, another device's new instance
    // waits until one of them goes.
    DeviceTable flooded;
    // kMaxInstances keys for one device, one per interface number, use up the instance budget.
    const auto a = id_of(1);
    for (std::size_t i = 0; i < DeviceTable::kMaxInstances; ++i) {
        flooded.resolved(key_of("a", static_cast<int>(i)), ServiceSighting{"a", a.to_string(), "", false});
    }
    const std::string b_id = id_of(2).to_string();
    const ServiceSighting b{"b", b_id, "", false};
    // Refused: every instance slot is taken, though device "b" is new.
    EXPECT_FALSE(flooded.resolved(key_of("b"), b));
    EXPECT_EQ(flooded.devices().size(), 1u);
    flooded.removed(key_of("a", 0));
    EXPECT_TRUE(flooded.resolved(key_of("b"), b));
    EXPECT_EQ(flooded.devices().size(), 2u);
}

// Same seeding as the flood test, as a function, so an id can be rebuilt later to look a device
// up.
EndpointId numbered_id(std::size_t i) {
    EndpointId::Bytes seed{};
    std::memcpy(seed.data(), &i, sizeof i);
    return EndpointId::from_secret_seed(seed);
}

// Fills the table with kMaxDevices online devices "d0", "d1", and so on, then checks which device
// a newcomer "n…" displaces.
TEST(DeviceTable, AtTheDeviceLimitTheDeviceOfflineLongestMakesRoom) {
    DeviceTable table;
    for (std::size_t i = 0; i < DeviceTable::kMaxDevices; ++i) {
        const std::string name = numbered("d", i);
        table.resolved(key_of(name), ServiceSighting{name, numbered_id(i).to_string(), "", false});
    }
    auto listed = [&](std::size_t i) {
        const auto list = table.devices();
        return std::any_of(list.begin(), list.end(),
                           [&](const auto& d) { return d.endpoint == numbered_id(i); });
    };
    auto add = [&](std::size_t i) {
        const std::string name = numbered("n", i);
        return table.resolved(key_of(name), ServiceSighting{name, numbered_id(i).to_string(), "", false});
    };
    // Every kept device online: a new one is not listed, and nothing is dropped for it.
    const std::size_t next = DeviceTable::kMaxDevices;
    // With every kept device online, nothing is dropped and the newcomer is refused.
    EXPECT_FALSE(add(next));
    EXPECT_FALSE(listed(next));
    ASSERT_EQ(table.devices().size(), DeviceTable::kMaxDevices);

    // Three go offline. The one not seen for longest goes first, whatever order they went
    // offline in: device 3 (seen once, before 7) although 7 went first, and 5 last, which went
    // offline before both but came back for a while.
    table.removed(key_of("d5"));
    table.resolved(key_of("d5"), ServiceSighting{"d5", numbered_id(5).to_string(), "", false});
    table.removed(key_of("d7"));
    table.removed(key_of("d3"));
    table.removed(key_of("d5"));
    const std::size_t evicted_order[] = {3, 7, 5};
    // Each newcomer displaces exactly one offline device, in the order 3, 7, 5, while the ones not
    // yet displaced stay listed and the count stays at the limit.
    for (std::size_t k = 0; k < std::size(evicted_order); ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(add(next + k));
        EXPECT_TRUE(listed(next + k));
        EXPECT_FALSE(listed(evicted_order[k]));
        for (std::size_t later = k + 1; later < std::size(evicted_order); ++later) {
            EXPECT_TRUE(listed(evicted_order[later]));
        }
        EXPECT_EQ(table.devices().size(), DeviceTable::kMaxDevices);
    }
    // With no offline device left, refused again; an evicted device seen again is refused too.
    EXPECT_FALSE(add(next + 3));
    EXPECT_FALSE(table.resolved(key_of("d7"), ServiceSighting{"d7", numbered_id(7).to_string(), "", false}));
    // After the daemon restarts, the devices last seen longest ago go first.
    table.lost_all();
    EXPECT_TRUE(add(next + 4));
    EXPECT_FALSE(listed(0));
    EXPECT_TRUE(listed(1));
}

// Port 4711 throughout. A link-local IPv6 address gets a "%name" scope, from interface 1 ("lo" on
// the test machine), and no scope when the interface index is 0.
TEST(ServiceAddress, FormatsHostAndPort) {
    struct Case {
        const char* label;
        int family;
        const char* address;
        int interface;
        const char* text;
    };
    constexpr Case kCases[] = {
        {"IPv4", AF_INET, "192.0.2.7", 2, "192.0.2.7:4711"},
        {"IPv6 in brackets", AF_INET6, "2001:db8::7", 2, "[2001:db8::7]:4711"},
        {"link-local IPv6 names its interface", AF_INET6, "fe80::1", 1, "[fe80::1%lo]:4711"},
        {"link-local IPv6 on an unknown interface", AF_INET6, "fe80::1", 0, "[fe80::1]:4711"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        AvahiAddress address{};
        if (c.family == AF_INET) {
            address.proto = AVAHI_PROTO_INET;
            // inet_pton writes the address in network byte order, as AvahiAddress holds it.
            ASSERT_EQ(inet_pton(AF_INET, c.address, &address.data.ipv4.address), 1);
        } else {
            address.proto = AVAHI_PROTO_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, c.address, address.data.ipv6.address), 1);
        }
        EXPECT_EQ(format_service_address(address, 4711, c.interface), c.text);
    }
}

} // namespace
} // namespace pemu_ui::discovery
