/*
 * Reads the network settings file, a text of `key = value` lines naming the rendezvous broker, its
 * login and CA file, and STUN and TURN servers. `load` opens the folder and the file without
 * following links, keeps both stat results, and hands the text to `parse`, which feeds each line
 * to a LineReader. The reader validates values into optional slots; `finish` then combines them,
 * clearing unusable combinations and recording each as a problem instead of failing. A missing
 * file yields default settings. When the file holds or even mentions a password, `load` also
 * requires the file and its folder to be owned by the user and closed to others.
 */
#include "platform/network/NetworkSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/link/Socket.h"
#include "support/Env.h"
#include "support/SettingLines.h"
#include "support/UniqueFd.h"

namespace pemu_network {

namespace {

/// Permission bits nobody but the owner may have on a file that holds a password.
constexpr mode_t kForeignBits = 077;
/// Permission bits that would let others replace the file inside its folder.
constexpr mode_t kForeignWriteBits = 022;

using support::has_control_characters;
using support::trim_blanks;

/// Applies one `key = value` line to `settings`; an error sentence when it cannot be used.
class LineReader {
  public:
    explicit LineReader(NetworkSettings& settings) : m_settings(settings) {}

    // Dispatches on the exact, already trimmed key; any unknown key fails, and `parse` turns that
    // failure into a problem for the line.
    support::Result<void> apply(std::string_view key, std::string_view value) {
        if (key == "rendezvous") {
            return set_rendezvous(value);
        }
        if (key == "rendezvous_user") {
            return set_text(m_rendezvous_user, value);
        }
        if (key == "rendezvous_password") {
            return set_text(m_rendezvous_password, value);
        }
        if (key == "rendezvous_ca") {
            if (!value.starts_with('/')) {
                return support::fail("rendezvous_ca must be an absolute path");
            }
            return set_text(m_rendezvous_ca, value);
        }
        if (key == "stun") {
            return set_address(m_stun, value);
        }
        if (key == "turn") {
            return set_address(m_turn, value);
        }
        if (key == "turn_user") {
            return set_text(m_turn_user, value);
        }
        if (key == "turn_password") {
            return set_text(m_turn_password, value);
        }
        return support::fail("unknown key \"" + std::string(key) + "\"");
    }

    /// Puts the values read together, naming combinations that cannot be used.
    void finish(const std::string& path) {
        // Every problem is prefixed with the file's path; none of them fails the load, they only
        // drop or clear the settings involved.
        auto problem = [&](const std::string& why) { m_settings.problems.push_back(path + ": " + why); };
        if (m_rendezvous) {
            RendezvousSettings rendezvous = *m_rendezvous;
            rendezvous.user = m_rendezvous_user.value_or("");
            rendezvous.password = m_rendezvous_password.value_or("");
            rendezvous.ca_file = m_rendezvous_ca.value_or("");
            if (!rendezvous.password.empty() && rendezvous.user.empty()) {
                problem("rendezvous_password is set without rendezvous_user; the broker is used without a "
                        "password");
                rendezvous.password.clear();
            }
            // The CA file matters only with TLS, and MqttMailbox::open reads it only then;
            // clearing it keeps the stored settings consistent with what is used.
            if (!rendezvous.tls && !rendezvous.ca_file.empty()) {
                problem("rendezvous_ca is set for a broker reached without TLS (mqtt://); it is not used");
                rendezvous.ca_file.clear();
            }
            m_settings.rendezvous = std::move(rendezvous);
        } else if (m_rendezvous_user || m_rendezvous_password || m_rendezvous_ca) {
            problem(
                "rendezvous_user, rendezvous_password or rendezvous_ca is set without rendezvous; ignored");
        }
        // STUN needs no login, so it is copied as read, or stays unset.
        m_settings.stun = m_stun;
        if (m_turn) {
            // A TURN server is kept only with both its user and password; with either missing, no
            // TURN is set at all.
            if (!m_turn_user || !m_turn_password) {
                problem("turn needs both turn_user and turn_password; no relay is used");
            } else {
                m_settings.turn = TurnSettings{*m_turn, *m_turn_user, *m_turn_password};
            }
        } else if (m_turn_user || m_turn_password) {
            problem("turn_user or turn_password is set without turn; ignored");
        }
    }

  private:
    // Rejects empty values, values over kMaxValueBytes and values with control characters; on
    // failure the slot keeps what it held.
    static support::Result<void> set_text(std::optional<std::string>& slot, std::string_view value) {
        if (value.empty()) {
            return support::fail("the value is empty");
        }
        if (value.size() > NetworkSettings::kMaxValueBytes) {
            return support::fail("the value is longer than " +
                                 std::to_string(NetworkSettings::kMaxValueBytes) + " bytes");
        }
        if (has_control_characters(value)) {
            return support::fail("the value holds control characters");
        }
        slot = std::string(value);
        return {};
    }

    static support::Result<void> set_address(std::optional<ServerAddress>& slot, std::string_view value) {
        auto address = parse_server_address(value);
        if (!address) {
            return support::fail(address.error());
        }
        slot = *address;
        return {};
    }

    support::Result<void> set_rendezvous(std::string_view value) {
        constexpr std::string_view kPlain = "mqtt://";
        constexpr std::string_view kTls = "mqtts://";
        RendezvousSettings rendezvous;
        if (value.starts_with(kPlain)) {
            value.remove_prefix(kPlain.size());
        } else if (value.starts_with(kTls)) {
            value.remove_prefix(kTls.size());
            rendezvous.tls = true;
        } else {
            return support::fail("rendezvous must be mqtt://HOST:PORT or mqtts://HOST:PORT");
        }
        auto address = parse_server_address(value);
        if (!address) {
            return support::fail(address.error());
        }
        rendezvous.server = *address;
        m_rendezvous = std::move(rendezvous);
        return {};
    }

    NetworkSettings& m_settings;
    std::optional<RendezvousSettings> m_rendezvous;
    std::optional<std::string> m_rendezvous_user;
    std::optional<std::string> m_rendezvous_password;
    std::optional<std::string> m_rendezvous_ca;
    std::optional<ServerAddress> m_stun;
    std::optional<ServerAddress> m_turn;
    std::optional<std::string> m_turn_user;
    std::optional<std::string> m_turn_password;
};

/// What was read from the file and the facts needed to decide whether it may hold a secret.
struct FileRead {
    std::string text;
    // Both stats come from the descriptors the text is read through, so check_private judges the
    // very file and folder the text came from.
    struct stat file {};
    struct stat folder {};
    bool exists = false;
};

// Splits the path at its last slash: "conf" has folder "." and name "conf", "/x" has folder "/",
// and "/a/b/c" has folder "/a/b" and name "c". A missing folder or file yields exists false, not
// an error.
support::Result<FileRead> read_file(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    FileRead read;
    // O_NOFOLLOW on the folder and the file: a link planted in their place must not redirect
    // what the checks below vouch for.
    support::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder_fd) {
        // A folder part that is not a folder counts as missing, like one that does not exist.
        if (errno == ENOENT || errno == ENOTDIR) {
            return read;
        }
        return support::fail("cannot open the folder " + folder + ": " + std::strerror(errno));
    }
    support::UniqueFd fd(
        ::openat(folder_fd.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) {
            return read;
        }
        return support::fail("cannot open " + path + ": " + std::strerror(errno));
    }
    if (::fstat(folder_fd.get(), &read.folder) != 0 || ::fstat(fd.get(), &read.file) != 0) {
        return support::fail("cannot read " + path + ": " + std::strerror(errno));
    }
    // The size limit is checked before the buffer is sized from st_size.
    if (!S_ISREG(read.file.st_mode) ||
        static_cast<std::size_t>(read.file.st_size) > NetworkSettings::kMaxFileBytes) {
        return support::fail(path + " is not a regular file of at most " +
                             std::to_string(NetworkSettings::kMaxFileBytes) + " bytes");
    }
    read.text.resize(static_cast<std::size_t>(read.file.st_size));
    std::size_t done = 0;
    // Reads until the stat size is filled, retrying on EINTR. A file that shrank meanwhile ends
    // early and the text is cut to what arrived; bytes appended after the stat are not read.
    while (done < read.text.size()) {
        const ssize_t got = ::read(fd.get(), read.text.data() + done, read.text.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return support::fail("cannot read " + path + ": " + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    read.text.resize(done);
    read.exists = true;
    return read;
}

// Requires the file to belong to the real user id with no group or other bits at all (0600 or
// stricter), and its folder to belong to that user without group or other write bits; the first
// check that fails gives the error.
support::Result<void> check_private(const std::string& path, const FileRead& read) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const uid_t me = ::getuid();
    if (read.file.st_uid != me) {
        return support::fail(path + " holds a password but belongs to another user");
    }
    if ((read.file.st_mode & kForeignBits) != 0) {
        return support::fail(path + " holds a password but may be read or written by others; make it 0600");
    }
    if (read.folder.st_uid != me) {
        return support::fail(path + " holds a password but its folder " + folder +
                             " belongs to another user");
    }
    if ((read.folder.st_mode & kForeignWriteBits) != 0) {
        return support::fail(path + " holds a password but its folder " + folder +
                             " may be written by others; make it 0700");
    }
    return {};
}

} // namespace

// IPv6 hosts contain colons, so they are bracketed to keep the port separable: host ::1 with port
// 3478 gives "[::1]:3478".
std::string ServerAddress::to_string() const {
    if (host.find(':') != std::string::npos) {
        return "[" + host + "]:" + std::to_string(port);
    }
    return host + ":" + std::to_string(port);
}

// Narrows the shared HOST:PORT parser: port 0 is refused, and so is a host holding control
// characters, spaces, tabs or slashes.
support::Result<ServerAddress> parse_server_address(std::string_view text) {
    auto parsed = pemu_link::detail::parse_host_port(text);
    if (!parsed) {
        return support::fail(parsed.error());
    }
    if (parsed->port == 0) {
        return support::fail("address \"" + std::string(text) + "\" has port 0");
    }
    if (has_control_characters(parsed->host) || parsed->host.find_first_of(" \t/") != std::string::npos) {
        return support::fail("address \"" + std::string(text) + "\" has an unusable host");
    }
    return ServerAddress{parsed->host, parsed->port};
}

// Any TURN setting counts, since `finish` keeps one only with a password; a rendezvous counts only
// when its password is non-empty.
bool NetworkSettings::holds_password() const {
    return (rendezvous && !rendezvous->password.empty()) || turn.has_value();
}

// Never fails: a line without '=', a repeated key or a rejected value becomes an entry in
// problems, and the line is skipped. A key is marked seen only once its value applied, so a
// rejected value may be given again on a later line.
NetworkSettings NetworkSettings::parse(std::string_view text, const std::string& path) {
    NetworkSettings settings;
    LineReader reader(settings);
    std::vector<std::string> seen;
    support::for_each_setting_line(
        text, path, settings.problems, [&](std::string_view line, const auto& problem) {
            const auto equals = line.find('=');
            if (equals == std::string_view::npos) {
                problem("expected KEY = VALUE");
                return;
            }
            const std::string key(trim_blanks(line.substr(0, equals)));
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
                problem("\"" + key + "\" was set on an earlier line");
                return;
            }
            if (auto applied = reader.apply(key, trim_blanks(line.substr(equals + 1))); !applied) {
                problem(applied.error());
                return;
            }
            seen.push_back(key);
        });
    reader.finish(path);
    return settings;
}

support::Result<NetworkSettings> NetworkSettings::load(const std::string& path) {
    auto read = read_file(path);
    if (!read) {
        return support::fail(read.error());
    }
    // A missing file is not an error: every setting stays unset.
    if (!read->exists) {
        return NetworkSettings{};
    }
    NetworkSettings settings = parse(read->text, path);
    // A password on a line that was skipped or not used is still a secret in the file.
    const bool secret = settings.holds_password() || read->text.find("password") != std::string::npos;
    // Only then are ownership and permissions checked; a file with no password anywhere loads
    // whatever its permissions.
    if (secret) {
        if (auto checked = check_private(path, *read); !checked) {
            return support::fail(checked.error());
        }
    }
    return settings;
}

// Locates network.conf in a pemu folder of the user's configuration directory; nothing when
// support::user_config_path finds no such directory.
std::optional<std::string> NetworkSettings::default_path() {
    return support::user_config_path("pemu/network.conf");
}

} // namespace pemu_network
