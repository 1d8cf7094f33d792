/*
 * Reads an ssh client configuration into blocks and answers lookups for one host name.
 * SshConfig::parse cuts the text into lines for SshConfigParser, which starts with a pattern-less
 * block for the lines before any Host and opens a new block at each Host or Match line. It keeps
 * only six keywords, each with one checked value, and records a note for each line it rejects.
 * load opens the file without blocking, accepts only a regular file within the size limit, reads
 * it whole and then parses it. lookup walks the blocks in file order, using the wildcard matchers
 * at the end of the file.
 */
#include "ssh/SshConfig.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace remote::ssh {

namespace {

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Splits a line's arguments at blanks; a double-quoted argument may hold blanks. Nothing on an
// unterminated quote.
std::optional<std::vector<std::string>> split_arguments(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        while (at < text.size() && is_blank(text[at])) {
            ++at;
        }
        if (at >= text.size()) {
            return out;
        }
        std::string argument;
        if (text[at] == '"') {
            const auto end = text.find('"', at + 1);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            argument = std::string(text.substr(at + 1, end - at - 1));
            at = end + 1;
        } else {
            const auto start = at;
            while (at < text.size() && !is_blank(text[at])) {
                ++at;
            }
            argument = std::string(text.substr(start, at - start));
        }
        out.push_back(std::move(argument));
    }
}

std::optional<long> whole_number(std::string_view text, long low, long high) {
    long value = 0;
    // The whole text must be a number: from_chars takes no sign or spaces, so "+22", " 22" and
    // "22x" all fail, as does a value outside the range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

} // namespace

/// Turns the file's lines into blocks, one line at a time.
class SshConfigParser {
  public:
    SshConfigParser(SshConfig& config, std::string_view source) : m_config(config), m_source(source) {
        // The first block has no patterns and so applies to every host; settings before the first
        // Host land in it.
        m_config.m_blocks.emplace_back();
    }

    // Both "Port=22" and "Port = 22" give keyword "port" and arguments ["22"]; a trailing '\r' is
    // a blank, so CRLF files parse the same.
    void line(std::size_t number, std::string_view text) {
        m_number = number;
        std::size_t at = 0;
        while (at < text.size() && is_blank(text[at])) {
            ++at;
        }
        if (at >= text.size() || text[at] == '#') {
            return;
        }
        // The keyword ends at a blank or an equals sign; either may surround the equals sign.
        const auto start = at;
        while (at < text.size() && !is_blank(text[at]) && text[at] != '=') {
            ++at;
        }
        const std::string keyword = lowered(text.substr(start, at - start));
        while (at < text.size() && is_blank(text[at])) {
            ++at;
        }
        if (at < text.size() && text[at] == '=') {
            ++at;
        }
        auto arguments = split_arguments(text.substr(at));
        if (!arguments) {
            return skip("a quote is not closed");
        }
        handle(keyword, std::move(*arguments));
    }

  private:
    void skip(std::string_view why) {
        m_config.m_notes.push_back(fmt::format("{} line {}: {}; line skipped", m_source, m_number, why));
    }

    void handle(const std::string& keyword, std::vector<std::string> arguments) {
        if (keyword == "host") {
            if (arguments.empty()) {
                return skip("Host needs at least one pattern");
            }
            // Settings that follow go into this block through m_blocks.back() until the next Host
            // or Match line.
            m_config.m_blocks.push_back(SshConfig::Block{std::move(arguments), false, {}});
            return;
        }
        if (keyword == "match") {
            // The Match block is pushed so that its settings land in a block lookup never uses,
            // instead of in the block before it.
            m_config.m_blocks.push_back(SshConfig::Block{{}, true, {}});
            return skip("Match blocks are not supported, so the block up to the next Host is not used");
        }
        if (keyword == "include") {
            return skip("Include is not supported");
        }
        static constexpr std::string_view kTaken[] = {"hostname",     "user",           "port",
                                                      "identityfile", "connecttimeout", "proxyjump"};
        // Keywords outside the list are dropped without a note, whatever their arguments.
        if (std::find(std::begin(kTaken), std::end(kTaken), keyword) == std::end(kTaken)) {
            return; // a keyword this application does not use
        }
        // Applies to each kept keyword, so "IdentityFile a b" and an empty quoted value are
        // skipped with a note.
        if (arguments.size() != 1 || arguments.front().empty()) {
            return skip(fmt::format("{} needs exactly one value", keyword));
        }
        if (keyword == "port" && !whole_number(arguments.front(), 1, 65535)) {
            return skip("Port needs a number from 1 to 65535");
        }
        if (keyword == "connecttimeout" && !whole_number(arguments.front(), 1, kMaxConnectTimeoutSeconds)) {
            return skip(fmt::format("ConnectTimeout needs a number of seconds from 1 to {}",
                                    kMaxConnectTimeoutSeconds));
        }
        m_config.m_blocks.back().settings.push_back(
            SshConfig::Setting{keyword, std::move(arguments.front())});
    }

    SshConfig& m_config;
    std::string_view m_source;
    std::size_t m_number = 0;
};

SshConfig SshConfig::parse(std::string_view text, std::string_view source) {
    SshConfig config;
    SshConfigParser parser(config, source);
    std::size_t number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        parser.line(++number, text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return config;
}

SshConfig SshConfig::load(const std::string& path, std::string_view source) {
    SshConfig config;
    // Non-blocking, so a FIFO in its place cannot hold the caller; only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A missing file, or a path through a non-directory, is silent; other open errors become a
        // note.
        if (errno != ENOENT && errno != ENOTDIR) {
            config.m_notes.push_back(fmt::format("{}: {}; not used", source, std::strerror(errno)));
        }
        return config;
    }
    struct stat info {};
    std::string why;
    if (::fstat(fd, &info) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        why = "not a regular file";
    } else if (static_cast<std::size_t>(info.st_size) > kMaxSshConfigBytes) {
        why = fmt::format("larger than {} KiB", kMaxSshConfigBytes / 1024);
    }
    std::string text;
    if (why.empty()) {
        // Reads st_size bytes at most. If the file shrinks, a zero read ends the loop and the
        // resize keeps what arrived, while growth past st_size is not read.
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t filled = 0;
        while (filled < text.size()) {
            const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                why = std::strerror(errno);
                break;
            }
            if (n == 0) {
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        text.resize(filled);
    }
    ::close(fd);
    // A read error after some bytes arrived still yields an empty configuration, not a partial
    // one.
    if (!why.empty()) {
        config.m_notes.push_back(fmt::format("{}: {}; not used", source, why));
        return config;
    }
    return parse(text, source);
}

SshHostConfig SshConfig::lookup(std::string_view alias) const {
    SshHostConfig out;
    for (const auto& block : m_blocks) {
        // A pattern-less block (the lines before the first Host) always applies; Match blocks
        // never do.
        if (block.never_matches || (!block.patterns.empty() && !host_line_matches(block.patterns, alias))) {
            continue;
        }
        for (const auto& setting : block.settings) {
            const std::string& value = setting.value;
            if (setting.keyword == "identityfile") {
                // IdentityFile lines collect from every matching block in file order; each other
                // keyword keeps its first value met.
                out.identity_files.push_back(value);
            } else if (setting.keyword == "hostname" && !out.host_name) {
                out.host_name = value;
            } else if (setting.keyword == "user" && !out.user) {
                out.user = value;
            } else if (setting.keyword == "port" && !out.port) {
                // The value was range-checked when parsed, so whole_number succeeds here.
                out.port = static_cast<std::uint16_t>(whole_number(value, 1, 65535).value_or(22));
            } else if (setting.keyword == "connecttimeout" && !out.connect_timeout) {
                out.connect_timeout =
                    std::chrono::seconds(whole_number(value, 1, kMaxConnectTimeoutSeconds).value_or(1));
            } else if (setting.keyword == "proxyjump" && !out.proxy_jump) {
                out.proxy_jump = value;
            }
        }
    }
    return out;
}

bool host_pattern_matches(std::string_view pattern, std::string_view name) {
    // Iterative wildcard match: on a mismatch after a star, the star takes one more character.
    std::size_t p = 0;
    std::size_t n = 0;
    std::optional<std::size_t> star;
    std::size_t star_name = 0;
    // Trace "a*c" against "abc": 'a' matches, and the '*' is recorded at 1 with the name at 1.
    // Then 'c' mismatches 'b', so the star takes 'b' (p=2, n=2), and 'c' matches, giving true.
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (star) {
            p = *star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "*" matches an empty name; an empty pattern matches
    // only an empty name.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool host_line_matches(const std::vector<std::string>& patterns, std::string_view name) {
    bool matched = false;
    for (const auto& pattern : patterns) {
        // A negated match returns false at once wherever it stands: {"*", "!bastion"} rejects
        // "bastion". A list of only negations never matches.
        if (!pattern.empty() && pattern.front() == '!') {
            if (host_pattern_matches(std::string_view(pattern).substr(1), name)) {
                return false;
            }
        } else if (host_pattern_matches(pattern, name)) {
            matched = true;
        }
    }
    return matched;
}

} // namespace remote::ssh
