// ~/.ssh/config as this application reads it: patterns, precedence, tokens and jump hosts.

#include <gtest/gtest.h>

#include "fixtures/TestSupport.h"
#include "ssh/SshConfig.h"
#include "ssh/SshTarget.h"

namespace remote::ssh {
namespace {

// Each case splits its pattern text into single patterns and asks host_line_matches about one
// name. The table shows the rules: case is ignored, `*` may match nothing, `?` matches exactly one
// character, a negated pattern rules the name out even when another pattern matches it, and a line
// with only negated patterns matches nothing.
TEST(SshConfig, HostPatternsMatchLikeSsh) {
    struct Case {
        const char* patterns; // blank-separated, as on a Host line
        const char* name;
        bool matches;
    };
    constexpr Case kCases[] = {
        {"web", "web", true},
        {"web", "WEB", true},
        {"web", "web1", false},
        {"web*", "web1", true},
        {"web*", "web", true},
        {"*.example.org", "a.b.example.org", true},
        {"*.example.org", "example.org", false},
        {"web?", "web1", true},
        {"web?", "web12", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*", "anything", true},
        {"one two", "two", true},
        {"* !secret", "secret", false},
        {"* !secret", "public", true},
        {"!secret", "public", false},
        {"*.lan !db*.lan", "db1.lan", false},
        {"*.lan !db*.lan", "web.lan", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.patterns) + " vs " + c.name);
        std::vector<std::string> patterns;
        std::string text = c.patterns;
        // Splits on each single blank. Using `<=` lets the last word, which has no blank after it,
        // be pushed too. For "one two": find gives 3, so "one" is pushed and `at` becomes 4; the
        // next find fails, `end` is clamped to 7, "two" is pushed and `at` becomes 8, which ends
        // the loop. Two blanks in a row would push an empty pattern.
        for (std::size_t at = 0; at <= text.size();) {
            const auto end = std::min(text.find(' ', at), text.size());
            patterns.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        EXPECT_EQ(host_line_matches(patterns, c.name), c.matches);
    }
}

constexpr const char* kConfig = R"(# a comment
  # an indented comment
ConnectTimeout 9
Host web web.alias
    HostName 192.0.2.10
    Port 2222
    User deploy
    IdentityFile ~/.ssh/web_key
Host web*
    HostName ignored.example
    User ignored
    IdentityFile %d/.ssh/%r@%h
    ProxyJump bastion
Host bastion
    HostName=bastion.example
    Port = 2200
    IdentityFile "~/.ssh/with space"
Host * !nothing
    User everyone
    Port 70000
    Port twenty
    IdentityFile ~/.ssh/%q
    HostName a b
    Include other.conf
    Compression yes
Match host foo
    User matched
Host "quoted
Host two-hops
    ProxyJump alice@bastion:2022,[2001:db8::1]:23,plain
Host badjump
    ProxyJump alice@:22
)";

TEST(SshConfig, FirstValueWinsAndIdentityFilesAccumulate) {
    const auto config = SshConfig::parse(kConfig, "cfg");
    const auto web = config.lookup("WEB");
    EXPECT_EQ(web.host_name, "192.0.2.10");
    EXPECT_EQ(web.port, 2222);
    EXPECT_EQ(web.user, "deploy");
    EXPECT_EQ(web.connect_timeout, std::chrono::seconds(9));
    EXPECT_EQ(web.proxy_jump, "bastion");
    const std::vector<std::string> files = {"~/.ssh/web_key", "%d/.ssh/%r@%h", "~/.ssh/%q"};
    EXPECT_EQ(web.identity_files, files);

    // Both Port lines in the `*` block are skipped, and so is "HostName a b". That leaves
    // host_name and port unset, while that block's User still applies.
    const auto other = config.lookup("other");
    EXPECT_EQ(other.host_name, std::nullopt);
    EXPECT_EQ(other.user, "everyone");
    EXPECT_EQ(other.port, std::nullopt);

    const auto nothing = config.lookup("nothing");
    EXPECT_EQ(nothing.user, std::nullopt)
        << "the negated pattern keeps the block away, the Match block never matches";
}

// Each skipped line gives exactly one note, in file order. Every note names the source label
// passed to parse and the line number.
TEST(SshConfig, MalformedLinesAreNamedOnceAndSkipped) {
    const auto config = SshConfig::parse(kConfig, "cfg");
    const std::vector<std::string> expected = {
        "cfg line 20: Port needs a number from 1 to 65535; line skipped",
        "cfg line 21: Port needs a number from 1 to 65535; line skipped",
        "cfg line 23: hostname needs exactly one value; line skipped",
        "cfg line 24: Include is not supported; line skipped",
        "cfg line 26: Match blocks are not supported, so the block up to the next Host is not used; line "
        "skipped",
        "cfg line 28: a quote is not closed; line skipped",
    };
    EXPECT_EQ(config.notes(), expected);
}

// A missing file gives an empty config with no note. A path that exists but is not a regular file
// gives exactly one note.
TEST(SshConfig, MissingFileIsEmptyAndQuietWhileADirectoryIsNamed) {
    test_support::TempDir temp;
    const auto missing = SshConfig::load(temp.file("none"), "cfg");
    EXPECT_TRUE(missing.notes().empty());
    const auto folder = SshConfig::load(temp.path(), "cfg");
    ASSERT_EQ(folder.notes().size(), 1U);
    EXPECT_EQ(folder.notes().front(), "cfg: not a regular file; not used");
}

// A profile port of 22 and an empty user count as unset, so the config fills them in. Any other
// profile value beats the config. The local account's user is used only when no config block gives
// a User, as for "nothing".
TEST(SshTarget, ProfileConfigAndDefaultsTakeTheirTurns) {
    const auto config = SshConfig::parse(kConfig, "cfg");
    const LocalAccount local{"/home/me", "me"};
    struct Case {
        const char* name;
        const char* host;
        std::uint16_t port;
        const char* user;
        const char* want_host;
        std::uint16_t want_port;
        const char* want_user;
    };
    constexpr Case kCases[] = {
        {"config fills what the profile leaves at its default", "web", 22, "", "192.0.2.10", 2222, "deploy"},
        {"the profile's user and port win", "web", 2000, "root", "192.0.2.10", 2000, "root"},
        {"an unknown host keeps its name", "elsewhere", 22, "", "elsewhere", 22, "everyone"},
        {"a negated host gets the local user", "nothing", 22, "", "nothing", 22, "me"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto resolved = resolve_target(config, c.host, c.port, c.user, local);
        EXPECT_EQ(resolved.target.host, c.want_host);
        EXPECT_EQ(resolved.target.port, c.want_port);
        EXPECT_EQ(resolved.target.user, c.want_user);
    }
}

// `~` is expanded only at the start of the value. %d is the home directory, %u the local user, %r
// the remote user, %h the host, and %% a single percent sign. An unknown token such as %q, or a
// `%` at the end, makes the whole value nullopt.
TEST(SshTarget, IdentityFileTokensExpand) {
    const LocalAccount local{"/home/me", "me"};
    struct Case {
        const char* value;
        std::optional<std::string> expected;
    };
    const Case kCases[] = {
        {"~/.ssh/id", "/home/me/.ssh/id"}, {"%d/k-%u-%r@%h", "/home/me/k-me-deploy@host.example"},
        {"/keys/100%%", "/keys/100%"},     {"/keys/~/x", "/keys/~/x"},
        {"/keys/%q", std::nullopt},        {"/keys/%", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(expand_identity_file(c.value, local, "host.example", "deploy"), c.expected);
    }
}

TEST(SshTarget, JumpHostsResolveThroughTheConfig) {
    const auto config = SshConfig::parse(kConfig, "cfg");
    const LocalAccount local{"/home/me", "me"};
    const auto web = resolve_target(config, "web", 22, "", local);
    ASSERT_EQ(web.jumps.size(), 1U);
    EXPECT_EQ(web.jumps[0].host, "bastion.example");
    EXPECT_EQ(web.jumps[0].port, 2200);
    EXPECT_EQ(web.jumps[0].user, "everyone");
    const std::vector<std::string> bastion_files = {"/home/me/.ssh/with space"};
    EXPECT_EQ(web.jumps[0].identity_files, bastion_files);
    const std::vector<std::string> web_files = {"/home/me/.ssh/web_key", "/home/me/.ssh/deploy@192.0.2.10"};
    EXPECT_EQ(web.target.identity_files, web_files);
    EXPECT_EQ(web.connect_timeout, std::chrono::seconds(9));

    // Comma-separated hops keep their order. The user and port written in the ProxyJump text beat
    // the hop's own config. Brackets are removed from an IPv6 host. A hop with no port anywhere
    // gets 22.
    const auto two = resolve_target(config, "two-hops", 22, "", local);
    ASSERT_EQ(two.jumps.size(), 3U);
    EXPECT_EQ(two.jumps[0].user, "alice");
    EXPECT_EQ(two.jumps[0].host, "bastion.example");
    EXPECT_EQ(two.jumps[0].port, 2022) << "the port written in ProxyJump wins over the hop's Port";
    EXPECT_EQ(two.jumps[1].host, "2001:db8::1");
    EXPECT_EQ(two.jumps[1].port, 23);
    EXPECT_EQ(two.jumps[2].host, "plain");
    EXPECT_EQ(two.jumps[2].port, 22);

    // One malformed hop discards the whole jump list and adds a note at the end.
    const auto bad = resolve_target(config, "badjump", 22, "", local);
    EXPECT_TRUE(bad.jumps.empty());
    EXPECT_EQ(
        bad.notes.back(),
        "~/.ssh/config: ProxyJump alice@:22 is not of the form [user@]host[:port]; connecting directly");
}

// The user is everything before the last `@`, so "u@h@host" gives "u@h". A written port must be 1
// to 65535 and must not be empty, and so must the user. A bracket must close and may be followed
// only by `:port`.
TEST(SshTarget, JumpSpecsParse) {
    struct Case {
        const char* text;
        bool valid;
        const char* user;
        const char* host;
        std::uint16_t port; // 0: none written
    };
    constexpr Case kCases[] = {
        {"host", true, "", "host", 0},        {"u@host:2", true, "u", "host", 2},
        {"[::1]:22", true, "", "::1", 22},    {"[::1]", true, "", "::1", 0},
        {"u@h@host", true, "u@h", "host", 0}, {"host:", false, "", "", 0},
        {"host:0", false, "", "", 0},         {"host:65536", false, "", "", 0},
        {"@host", false, "", "", 0},          {"[::1", false, "", "", 0},
        {"[::1]x", false, "", "", 0},         {"", false, "", "", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const auto spec = parse_jump(c.text);
        ASSERT_EQ(spec.has_value(), c.valid);
        if (spec) {
            EXPECT_EQ(spec->user, c.user);
            EXPECT_EQ(spec->host, c.host);
            // value_or(0) maps an absent port onto the table's 0.
            EXPECT_EQ(spec->port.value_or(0), c.port);
        }
    }
}

} // namespace
} // namespace remote::ssh
