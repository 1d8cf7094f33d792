#pragma once

// The user's ~/.ssh/config, read by this application itself so that each value it takes is
// one it chose to take: HostName, User, Port, IdentityFile, ConnectTimeout and ProxyJump from
// the `Host` blocks that match the name a profile gives. Everything else in the file is left
// alone. The file is never handed to libssh.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace remote::ssh {

/// The largest configuration file read; larger ones are ignored with a note.
inline constexpr std::size_t kMaxSshConfigBytes = std::size_t{1} << 20;
/// The most jump hosts one ProxyJump may name.
inline constexpr std::size_t kMaxJumpHops = 8;
/// The longest ConnectTimeout taken, in seconds.
inline constexpr long kMaxConnectTimeoutSeconds = 3600;

/// The values the matching blocks give for one name; the first value met wins, as ssh does,
/// except IdentityFile whose lines all count, in file order.
struct SshHostConfig {
    std::optional<std::string> host_name;
    std::optional<std::string> user;
    std::optional<std::uint16_t> port;
    std::vector<std::string> identity_files; ///< as written, tokens not yet expanded
    std::optional<std::chrono::seconds> connect_timeout;
    std::optional<std::string> proxy_jump; ///< as written; "none" is kept as written
};

/// A parsed configuration. Any thread; immutable once parsed.
class SshConfig {
  public:
    /// Parses `text`; a malformed line is skipped and named once in notes(), as
    /// "<source> line N: <why>; line skipped". Never fails.
    [[nodiscard]] static SshConfig parse(std::string_view text, std::string_view source);
    /// Reads and parses the file at `path`. A missing file is an empty configuration without a
    /// note; an unreadable, irregular or oversized one is empty with a note naming why.
    [[nodiscard]] static SshConfig load(const std::string& path, std::string_view source);

    /// The values for the host name `alias` (matched case-insensitively against the patterns).
    [[nodiscard]] SshHostConfig lookup(std::string_view alias) const;
    [[nodiscard]] const std::vector<std::string>& notes() const { return m_notes; }

  private:
    struct Setting {
        std::string keyword; ///< lower case
        std::string value;   ///< the first argument (IdentityFile, HostName…), unquoted
    };
    struct Block {
        std::vector<std::string> patterns; ///< empty: the lines before the first Host
        bool never_matches = false;        ///< a Match block, which is not supported
        std::vector<Setting> settings;
    };

    std::vector<Block> m_blocks;
    std::vector<std::string> m_notes;

    friend class SshConfigParser;
};

/// True when `name` matches the ssh host `pattern` (`*` any run, `?` one character), compared
/// case-insensitively. Any thread.
[[nodiscard]] bool host_pattern_matches(std::string_view pattern, std::string_view name);

/// True when `name` matches the pattern list of one Host line: some pattern matches and no
/// negated one (`!pattern`) does.
[[nodiscard]] bool host_line_matches(const std::vector<std::string>& patterns, std::string_view name);

} // namespace remote::ssh
