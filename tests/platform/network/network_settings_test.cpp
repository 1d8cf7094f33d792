/*
 * Tests how NetworkSettings parses KEY = VALUE text, how it loads a file with checks on size,
 * ownership and permissions, and how it picks its default path. parse returns the settings it
 * could read together with a list of problems. Each problem is prefixed with the given file name
 * and line number, so a malformed line is reported and skipped while the rest still apply. load
 * refuses a file outright for problems of the file itself, and its error names the path.
 * default_path is derived from the environment, which ScopedEnv sets in each test.
 */
#include "platform/network/NetworkSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/ScopedEnv.h"
#include "fixtures/TestSupport.h"

namespace {

using pemu_network::NetworkSettings;

TEST(NetworkSettings, ReadsEveryKey) {
    // Leading spaces, spaces around the first equals sign and a trailing CR are trimmed, while an
    // equals sign inside the value is kept. The opening line starting with # adds no problem.
    const auto settings = NetworkSettings::parse("# where devices meet\n"
                                                 "rendezvous = mqtts://broker.example:8883\n"
                                                 "rendezvous_user=alice\n"
                                                 "  rendezvous_password =  s3cret = x \r\n"
                                                 "rendezvous_ca = /etc/pemu/ca.pem\n"
                                                 "stun = [2001:db8::1]:3478\n"
                                                 "turn = turn.example:3478\n"
                                                 "turn_user = alice\n"
                                                 "turn_password = pw\n",
                                                 "/cfg/network.conf");
    EXPECT_TRUE(settings.problems.empty()) << testing::PrintToString(settings.problems);
    ASSERT_TRUE(settings.rendezvous);
    // The mqtts scheme turns TLS on, and the port is kept as written.
    EXPECT_TRUE(settings.rendezvous->tls);
    EXPECT_EQ(settings.rendezvous->server.to_string(), "broker.example:8883");
    EXPECT_EQ(settings.rendezvous->user, "alice");
    EXPECT_EQ(settings.rendezvous->password, "s3cret = x");
    EXPECT_EQ(settings.rendezvous->ca_file, "/etc/pemu/ca.pem");
    ASSERT_TRUE(settings.stun);
    // A bracketed IPv6 host is stored without its brackets and printed with them again.
    EXPECT_EQ(settings.stun->host, "2001:db8::1");
    EXPECT_EQ(settings.stun->to_string(), "[2001:db8::1]:3478");
    ASSERT_TRUE(settings.turn);
    EXPECT_EQ(settings.turn->server.to_string(), "turn.example:3478");
    EXPECT_EQ(settings.turn->user, "alice");
    EXPECT_EQ(settings.turn->password, "pw");
    // True here because a password key was read.
    EXPECT_TRUE(settings.holds_password());
}

TEST(NetworkSettings, NamesEachMalformedLineOnceAndSkipsIt) {
    struct Case {
        const char* line;
        const char* why; ///< a piece of the problem's sentence
    };
    // Each case is one bad line, and why must appear somewhere in the problem's sentence. Ports 0
    // and 65536 are both refused, so the accepted range is 1 to 65535.
    constexpr Case kCases[] = {
        {"rendezvous", "expected KEY = VALUE"},
        {"rendezvous = tcp://broker:1883", "mqtt://HOST:PORT"},
        {"rendezvous = mqtt://broker", "HOST:PORT"},
        {"rendezvous = mqtt://broker:0", "port 0"},
        {"rendezvous = mqtt://broker:65536", "up to 65535"},
        {"rendezvous = mqtt://bro ker:1883", "unusable host"},
        {"stun = stun.example", "HOST:PORT"},
        {"turn = [::1:3478", "[IPV6]:PORT"},
        {"rendezvous_ca = relative/ca.pem", "absolute path"},
        {"rendezvous_user =", "empty"},
        {"colour = blue", "unknown key \"colour\""},
        {"turn_user = a\x01"
         "b",
         "control characters"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        const auto settings = NetworkSettings::parse(std::string("\n") + c.line + "\n", "/cfg/network.conf");
        ASSERT_EQ(settings.problems.size(), 1U) << testing::PrintToString(settings.problems);
        EXPECT_TRUE(settings.problems[0].starts_with("/cfg/network.conf:2: ")) << settings.problems[0];
        EXPECT_NE(settings.problems[0].find(c.why), std::string::npos) << settings.problems[0];
        // A skipped line leaves no partial setting behind.
        EXPECT_FALSE(settings.rendezvous);
        EXPECT_FALSE(settings.stun);
    }
    const auto long_value = NetworkSettings::parse(
        "turn_user = " + std::string(NetworkSettings::kMaxValueBytes + 1, 'a') + "\n" +
            "turn_password = " + std::string(NetworkSettings::kMaxValueBytes, 'b') + "\n",
        "/cfg/network.conf");
    ASSERT_FALSE(long_value.problems.empty());
    EXPECT_NE(long_value.problems[0].find(":1: the value is longer"), std::string::npos)
        << long_value.problems[0];
}

TEST(NetworkSettings, KeepsTheFirstOfARepeatedKeyAndNamesUnusableCombinations) {
    struct Case {
        const char* text;
        const char* problem; ///< a piece of the one problem expected
    };
    // Each text yields exactly one problem. A repeated key is named on its later line, and a
    // credential without its server, or a server with half of its credentials, is named as a
    // combination. turn never stays set after any of these.
    constexpr Case kCases[] = {
        {"stun = a:1\nstun = b:2\n", ":2: \"stun\" was set on an earlier line"},
        {"turn = t:3478\nturn_user = u\n", "turn needs both turn_user and turn_password"},
        {"turn_user = u\nturn_password = p\n", "without turn"},
        {"rendezvous = mqtt://b:1883\nrendezvous_password = p\n", "without rendezvous_user"},
        {"rendezvous = mqtt://b:1883\nrendezvous_ca = /ca.pem\n", "without TLS"},
        {"rendezvous_user = u\n", "without rendezvous;"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const auto settings = NetworkSettings::parse(c.text, "/cfg/network.conf");
        ASSERT_EQ(settings.problems.size(), 1U) << testing::PrintToString(settings.problems);
        EXPECT_NE(settings.problems[0].find(c.problem), std::string::npos) << settings.problems[0];
        EXPECT_FALSE(settings.turn);
    }
    // For a repeated key the first value stays in effect: host a, not b.
    const auto repeated = NetworkSettings::parse("stun = a:1\nstun = b:2\n", "f");
    ASSERT_TRUE(repeated.stun);
    EXPECT_EQ(repeated.stun->host, "a");
    // A password without a user is dropped, while the server itself still loads.
    const auto no_password =
        NetworkSettings::parse("rendezvous = mqtt://b:1883\nrendezvous_password = p\n", "f");
    ASSERT_TRUE(no_password.rendezvous);
    EXPECT_TRUE(no_password.rendezvous->password.empty());
}

TEST(NetworkSettings, AFileWithAPasswordMustBeTheOwnersAlone) {
    test_support::TempDir dir;
    const std::string folder = dir.file("pemu");
    // Created with mode 0700. Each case then sets the folder mode itself.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/network.conf";
    const std::string with_password =
        "rendezvous = mqtt://b:1883\nrendezvous_user = u\nrendezvous_password = p\n";
    struct Case {
        const char* name;
        std::string text;
        mode_t file_mode;
        mode_t folder_mode;
        const char* refusal; ///< nullptr: loads
    };
    // A file holding a password is refused if group or others may read or write it, or if others
    // may write its folder. A file with no password may be readable by all. The skipped-line case
    // shows the check follows the password key even when that line is not applied.
    const Case cases[] = {
        {"private", with_password, 0600, 0700, nullptr},
        {"group may read", with_password, 0640, 0700, "may be read or written by others"},
        {"others may read", with_password, 0604, 0700, "may be read or written by others"},
        {"folder others may write", with_password, 0600, 0777, "may be written by others"},
        {"skipped password line", "rendezvous_password = p\n", 0644, 0700,
         "may be read or written by others"},
        {"no password, readable", "stun = s:3478\n", 0644, 0755, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_file(path, c.text, c.file_mode);
        // Sets the mode explicitly, so each case gets the mode it names whatever write_file did
        // with it on create or overwrite.
        ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        auto loaded = NetworkSettings::load(path);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(loaded) << loaded.error();
        } else {
            ASSERT_FALSE(loaded);
            EXPECT_NE(loaded.error().find(path), std::string::npos) << loaded.error();
            EXPECT_NE(loaded.error().find(c.refusal), std::string::npos) << loaded.error();
            // The refusal must not echo the password's value.
            EXPECT_EQ(loaded.error().find("p\n"), std::string::npos);
        }
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    test_support::write_file(path, with_password, 0600);
    if (::geteuid() == 0) {
        // Only root can hand a file to another user, which is how a foreign file is made here.
        ASSERT_EQ(::chown(path.c_str(), 12345, 12345), 0);
        auto foreign = NetworkSettings::load(path);
        ASSERT_FALSE(foreign);
        EXPECT_NE(foreign.error().find("belongs to another user"), std::string::npos) << foreign.error();
        // Handed back to root so the file can be removed and replaced below.
        ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    }
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // With a symbolic link in the file's place, load must fail whatever the link points to.
    ASSERT_EQ(::symlink("/etc/hostname", path.c_str()), 0);
    EXPECT_FALSE(NetworkSettings::load(path)) << "a link in place of the file is refused";
}

TEST(NetworkSettings, MissingFileIsEmptyAndAnOversizedOneIsRefused) {
    test_support::TempDir dir;
    // Neither the file nor its folder exists, yet load succeeds with empty settings.
    auto missing = NetworkSettings::load(dir.file("none/network.conf"));
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing->rendezvous);
    // kMaxFileBytes is an inclusive limit: one byte more is refused, and exactly that many loads.
    test_support::write_file(dir.file("huge"), std::string(NetworkSettings::kMaxFileBytes + 1, '#'));
    EXPECT_FALSE(NetworkSettings::load(dir.file("huge")));
    test_support::write_file(dir.file("edge"), std::string(NetworkSettings::kMaxFileBytes, '#'));
    EXPECT_TRUE(NetworkSettings::load(dir.file("edge")));
}

TEST(NetworkSettings, DefaultPathFollowsTheConfigFolder) {
    test_support::ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    test_support::ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(NetworkSettings::default_path(), "/cfg/pemu/network.conf");
    // A relative XDG_CONFIG_HOME is ignored, and the path falls back to HOME/.config.
    test_support::ScopedEnv relative("XDG_CONFIG_HOME", "cfg");
    EXPECT_EQ(NetworkSettings::default_path(), "/home/u/.config/pemu/network.conf");
}

} // namespace
