#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/endpoint/EndpointId.h"
#include "support/Result.h"

namespace pemu_ui::relay {

/// The user's table of where devices can be reached, kept in a settings file of lines
///
///     # comment
///     ENDPOINT_ID HOST:PORT
///
/// (the 64-digit endpoint id, white space, then "HOST:PORT" with HOST a name, an IPv4
/// address or "[IPv6]"). Blank lines and lines starting with '#' are skipped; for an id
/// named twice, the first line wins.
struct DeviceAddresses {
    /// A file larger than this is refused whole rather than read into memory.
    static constexpr std::size_t kMaxFileBytes = 1 << 20;

    std::map<std::string, std::string> by_id; ///< endpoint id text → "HOST:PORT"
    /// One sentence per malformed line, naming the file and the line number.
    std::vector<std::string> problems;

    [[nodiscard]] std::optional<std::string> address_of(const pemu_endpoint::EndpointId& id) const;

    /// Reads the lines of `text` (from the file `path`, named in problems).
    [[nodiscard]] static DeviceAddresses parse(std::string_view text, const std::string& path);

    /// Reads the file at `path`; a missing file is an empty table. Fails when the file exists
    /// but cannot be read or exceeds kMaxFileBytes.
    [[nodiscard]] static support::Result<DeviceAddresses> load(const std::string& path);

    /// `$XDG_CONFIG_HOME/pemu/device-addresses`, or `~/.config/pemu/device-addresses` when
    /// XDG_CONFIG_HOME is unset, empty or relative; nothing without an absolute HOME either.
    [[nodiscard]] static std::optional<std::string> default_path();
};

} // namespace pemu_ui::relay
