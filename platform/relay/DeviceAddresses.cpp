/*
 * Reads the device address table. `load` checks the file with stat, reads it whole and hands the
 * text to `parse`. `parse` keeps one id-to-HOST:PORT entry per valid line and records a problem
 * for each bad one. `address_of` then looks an id up by its text form, which is the same key
 * `parse` stored.
 */
#include "platform/relay/DeviceAddresses.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "platform/link/Socket.h"
#include "support/Env.h"
#include "support/SettingLines.h"

namespace pemu_ui::relay {

std::optional<std::string> DeviceAddresses::address_of(const pemu_endpoint::EndpointId& id) const {
    // The key is the id's `to_string`, matching how `parse` stored each parsed line id.
    auto it = by_id.find(id.to_string());
    if (it == by_id.end()) {
        return std::nullopt;
    }
    return it->second;
}

DeviceAddresses DeviceAddresses::parse(std::string_view text, const std::string& path) {
    DeviceAddresses table;
    support::for_each_setting_line(
        text, path, table.problems, [&](std::string_view line, const auto& problem) {
            // The id is everything before the first space or tab. A line with no blank has no
            // address and becomes a problem.
            const auto gap = line.find_first_of(" \t");
            if (gap == std::string_view::npos) {
                problem("expected ENDPOINT_ID HOST:PORT");
                return;
            }
            const std::string_view address = support::trim_blanks(line.substr(gap));
            auto id = pemu_endpoint::EndpointId::parse(line.substr(0, gap));
            if (!id) {
                problem(id.error());
                return;
            }
            // The address is only validated here; the table keeps the trimmed original text.
            if (auto parsed = pemu_link::detail::parse_host_port(address); !parsed) {
                problem(parsed.error());
                return;
            }
            // emplace leaves an existing key alone, which is how the first line for an id wins. A
            // later duplicate is skipped without a problem being recorded.
            table.by_id.emplace(id->to_string(), std::string(address));
        });
    return table;
}

support::Result<DeviceAddresses> DeviceAddresses::load(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // A missing file, or a missing folder on the path, gives an empty table rather than a
        // failure.
        if (errno == ENOENT || errno == ENOTDIR) {
            return DeviceAddresses{};
        }
        return support::fail("cannot read " + path + ": " + std::strerror(errno));
    }
    // The size comes from stat, so an oversized file is refused before any buffer is allocated.
    // Devices and folders are refused too.
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kMaxFileBytes) {
        return support::fail(path + " is not a regular file of at most " + std::to_string(kMaxFileBytes) +
                             " bytes");
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    // read fails if fewer bytes than stat reported are available, for example when the file shrank
    // in between.
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        return support::fail("cannot read " + path);
    }
    return parse(text, path);
}

std::optional<std::string> DeviceAddresses::default_path() {
    return support::user_config_path("pemu/device-addresses");
}

} // namespace pemu_ui::relay
