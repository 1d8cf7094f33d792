#include "platform/relay/DeviceAddresses.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "platform/link/Socket.h"
#include "support/Env.h"

namespace pemu_ui::relay {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::optional<std::string> DeviceAddresses::address_of(const pemu_endpoint::EndpointId& id) const {
    auto it = by_id.find(id.to_string());
    if (it == by_id.end()) {
        return std::nullopt;
    }
    return it->second;
}

DeviceAddresses DeviceAddresses::parse(std::string_view text, const std::string& path) {
    DeviceAddresses table;
    std::size_t number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        auto problem = [&](const std::string& why) {
            table.problems.push_back(path + ":" + std::to_string(number) + ": " + why + "; line skipped");
        };
        const auto gap = line.find_first_of(" \t");
        if (gap == std::string_view::npos) {
            problem("expected ENDPOINT_ID HOST:PORT");
            continue;
        }
        const std::string_view address = trim(line.substr(gap));
        auto id = pemu_endpoint::EndpointId::parse(line.substr(0, gap));
        if (!id) {
            problem(id.error());
            continue;
        }
        if (auto parsed = pemu_link::detail::parse_host_port(address); !parsed) {
            problem(parsed.error());
            continue;
        }
        table.by_id.emplace(id->to_string(), std::string(address));
    }
    return table;
}

support::Result<DeviceAddresses> DeviceAddresses::load(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return DeviceAddresses{};
        }
        return support::fail("cannot read " + path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kMaxFileBytes) {
        return support::fail(path + " is not a regular file of at most " + std::to_string(kMaxFileBytes) +
                             " bytes");
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        return support::fail("cannot read " + path);
    }
    return parse(text, path);
}

std::optional<std::string> DeviceAddresses::default_path() {
    constexpr const char* kFile = "/pemu/device-addresses";
    if (auto config = support::env_bytes("XDG_CONFIG_HOME");
        config && !config->empty() && config->front() == '/') {
        return *config + kFile;
    }
    if (auto home = support::env_bytes("HOME"); home && !home->empty() && home->front() == '/') {
        return *home + "/.config" + kFile;
    }
    return std::nullopt;
}

} // namespace pemu_ui::relay
