#pragma once

// Where a profile's SSH connection really goes once ~/.ssh/config has had its say: the
// target's address, port, user and identity files, and the jump hosts dialled on the way.
//
// Precedence, for the target: HostName from the configuration, else the profile's host; the
// profile's user when it has one, else User, else $USER; the profile's port when it is not 22,
// else Port, else 22. For each jump host: the user and port written in ProxyJump, else that
// host's own User and Port, else $USER and 22; its HostName and IdentityFile lines as for the
// target. A jump host's own ProxyJump is not followed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/SshConfig.h"
#include "ssh/SshRequest.h"

namespace remote::ssh {

/// The home folder and local user name the IdentityFile tokens ~, %d and %u stand for.
struct LocalAccount {
    std::string home;
    std::string user;
};

struct ResolvedTarget {
    SshEndpoint target;
    std::vector<SshEndpoint> jumps; ///< in dialling order, the first reached by TCP
    std::optional<std::chrono::seconds> connect_timeout;
    std::vector<std::string> notes; ///< the configuration's notes, then any made here
};

/// Applies `config` to the profile's host, port and user. A ProxyJump or IdentityFile that
/// cannot be used is left out with a note. Any thread.
[[nodiscard]] ResolvedTarget resolve_target(const SshConfig& config, std::string_view profile_host,
                                            std::uint16_t profile_port, std::string_view profile_user,
                                            const LocalAccount& local);

/// One ProxyJump hop as written, `[user@]host[:port]` (an IPv6 address in brackets); nothing
/// when it is not of that form.
struct JumpSpec {
    std::string user;
    std::string host;
    std::optional<std::uint16_t> port;
};
[[nodiscard]] std::optional<JumpSpec> parse_jump(std::string_view text);

/// Expands ~ at the start and the %d, %u, %h, %r and %% tokens of an IdentityFile value;
/// nothing when it holds another token.
[[nodiscard]] std::optional<std::string> expand_identity_file(std::string_view value,
                                                              const LocalAccount& local,
                                                              std::string_view host, std::string_view user);

/// The local account of this process: $HOME and the user login_user("") gives.
[[nodiscard]] LocalAccount local_account();

/// Reads $HOME/.ssh/config (named "~/.ssh/config" in notes) and resolves the profile's target
/// through it. UI thread or any other.
[[nodiscard]] ResolvedTarget resolve_from_user_config(std::string_view profile_host,
                                                      std::uint16_t profile_port,
                                                      std::string_view profile_user);

} // namespace remote::ssh
