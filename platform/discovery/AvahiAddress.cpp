/*
 * Turns an address the mDNS daemon resolved into "HOST:PORT" text, bracketing IPv6 hosts and
 * adding the interface name to link-local ones so the text can be dialled.
 */
#include "platform/discovery/AvahiAddress.h"

#include <net/if.h>

#include <array>

namespace pemu_ui::discovery {

namespace {

bool is_ipv6_link_local(const AvahiIPv6Address& address) {
    // Tests fe80::/10: first byte 0xFE and the top two bits of the second byte 10, as in 0xFE
    // 0x80.
    return address.address[0] == 0xFE && (address.address[1] & 0xC0) == 0x80;
}

} // namespace

std::string format_service_address(const AvahiAddress& address, std::uint16_t port, int interface) {
    std::array<char, AVAHI_ADDRESS_STR_MAX> text{};
    if (avahi_address_snprint(text.data(), text.size(), &address) == nullptr) {
        return {};
    }
    std::string host(text.data());
    if (address.proto == AVAHI_PROTO_INET6) {
        std::array<char, IF_NAMESIZE> name{};
        if (is_ipv6_link_local(address.data.ipv6) && interface > 0 &&
            if_indextoname(static_cast<unsigned>(interface), name.data()) != nullptr) {
            host += '%';
            host += name.data();
        }
        host = "[" + host + "]";
    }
    return host + ":" + std::to_string(port);
}

} // namespace pemu_ui::discovery
