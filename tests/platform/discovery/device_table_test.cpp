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

EndpointId id_of(std::uint8_t seed) {
    EndpointId::Bytes bytes{};
    bytes.fill(seed);
    return EndpointId::from_secret_seed(bytes);
}

ServiceKey key_of(std::string name, int interface = 1, int protocol = 0) {
    return ServiceKey{interface, protocol, std::move(name), "local"};
}

TEST(DeviceTable, AnnouncementsWhoseIdIsNotAnEndpointIdAreIgnored) {
    const std::string valid = id_of(1).to_string();
    struct Case {
        const char* label;
        std::string id_text;
    };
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
        EXPECT_FALSE(table.resolved(key_of("bad"), ServiceSighting{"bad", c.id_text, "127.0.0.1:1", false}));
        EXPECT_TRUE(table.devices().empty());
    }
    DeviceTable table;
    EXPECT_TRUE(table.resolved(key_of("good"), ServiceSighting{"good", valid, "127.0.0.1:1", false}));
    ASSERT_EQ(table.devices().size(), 1u);
}

TEST(DeviceTable, AnInstanceWhoseIdTurnsBadNoLongerKeepsItsDeviceOnline) {
    DeviceTable table;
    const auto id = id_of(1);
    table.resolved(key_of("a"), ServiceSighting{"a", id.to_string(), "127.0.0.1:1", false});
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
    const Case cases[] = {
        {"plain", "Studio Node", "Studio Node"},
        {"invalid UTF-8", "Bad\xC3(", "Bad\xEF\xBF\xBD("},
        {"control characters", "a\nb\x1B[2Jc\x7F", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD[2Jc\xEF\xBF\xBD"},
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
    const std::string shown = display_name(long_name);
    EXPECT_LE(shown.size(), DeviceTable::kMaxNameBytes);
    EXPECT_GE(shown.size(), DeviceTable::kMaxNameBytes - 1);
    EXPECT_TRUE(support::is_valid_utf8(shown));
    EXPECT_EQ(display_name(std::string(DeviceTable::kMaxNameBytes, 'x')).size(), DeviceTable::kMaxNameBytes);
    EXPECT_EQ(display_name(std::string(DeviceTable::kMaxNameBytes + 1, 'x')).size(), DeviceTable::kMaxNameBytes);
}

TEST(DeviceTable, AGoneDeviceStaysListedOfflineAndComesBackOnline) {
    DeviceTable table;
    const auto id = id_of(1);
    table.resolved(key_of("Studio"), ServiceSighting{"Studio", id.to_string(), "127.0.0.1:4711", false});
    EXPECT_TRUE(table.removed(key_of("Studio")));
    EXPECT_EQ(table.devices(), (std::vector<DiscoveredDevice>{{"Studio", id, "127.0.0.1:4711", false}}));
    EXPECT_EQ(table.address_of(id), "127.0.0.1:4711");
    EXPECT_FALSE(table.removed(key_of("Studio")));

    EXPECT_TRUE(table.resolved(key_of("Studio"), ServiceSighting{"Studio", id.to_string(), "127.0.0.1:4712", false}));
    EXPECT_EQ(table.devices(), (std::vector<DiscoveredDevice>{{"Studio", id, "127.0.0.1:4712", true}}));

    EXPECT_TRUE(table.lost_all());
    EXPECT_FALSE(table.devices()[0].online);
    EXPECT_FALSE(table.lost_all());
}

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

TEST(DeviceTable, DevicesAreOrderedByNameThenId) {
    DeviceTable table;
    const auto a = id_of(1);
    const auto b = id_of(2);
    const auto& [low, high] = std::minmax(a, b, [](const EndpointId& x, const EndpointId& y) { return x.bytes() < y.bytes(); });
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
    EXPECT_FALSE(table.address_of(low).has_value());
}

TEST(DeviceTable, AFloodOfAnnouncementsIsBounded) {
    DeviceTable table;
    // Distinct devices: at most kMaxDevices are kept.
    for (std::size_t i = 0; i < DeviceTable::kMaxDevices + 10; ++i) {
        EndpointId::Bytes seed{};
        std::memcpy(seed.data(), &i, sizeof i);
        const auto id = EndpointId::from_secret_seed(seed);
        table.resolved(key_of("d" + std::to_string(i)), ServiceSighting{"d", id.to_string(), "", false});
    }
    EXPECT_EQ(table.devices().size(), DeviceTable::kMaxDevices);

    // Instances of one device: once kMaxInstances are followed, another device's new instance
    // waits until one of them goes.
    DeviceTable flooded;
    const auto a = id_of(1);
    for (std::size_t i = 0; i < DeviceTable::kMaxInstances; ++i) {
        flooded.resolved(key_of("a", static_cast<int>(i)), ServiceSighting{"a", a.to_string(), "", false});
    }
    const std::string b_id = id_of(2).to_string();
    const ServiceSighting b{"b", b_id, "", false};
    EXPECT_FALSE(flooded.resolved(key_of("b"), b));
    EXPECT_EQ(flooded.devices().size(), 1u);
    flooded.removed(key_of("a", 0));
    EXPECT_TRUE(flooded.resolved(key_of("b"), b));
    EXPECT_EQ(flooded.devices().size(), 2u);
}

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
