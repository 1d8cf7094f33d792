#pragma once

#include <cstdint>
#include <string>

#include <avahi-common/address.h>

namespace pemu_ui::discovery {

/// "HOST:PORT" for a resolved service: an IPv4 address as it is, an IPv6 address in brackets,
/// with "%<interface>" when it is link-local and so only means something on that interface.
[[nodiscard]] std::string format_service_address(const AvahiAddress& address, std::uint16_t port, int interface);

} // namespace pemu_ui::discovery
