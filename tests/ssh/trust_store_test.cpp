/*
 * These tests cover the SSH host-key trust store and the fingerprint helpers. resolve_store_path
 * picks the store file from the environment. load, save, trust and forget read and write a JSON
 * list of host, port and identity pins, and check compares a presented key with those pins. The
 * tests set up private folders with Store and TempDir and control variables with ScopedEnv. They
 * read file modes and inode numbers to see whether an operation wrote anything. The fingerprint
 * tests compare base64_unpadded with fixed values and identity_of with the output of ssh-keygen.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include "SshTestSupport.h"
#include "fixtures/Sshd.h"
#include "fixtures/TestSupport.h"
#include "ssh/HostKeyFingerprint.h"
#include "ssh/TrustStore.h"

namespace remote::ssh {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// These are made-up identities that no real key produces. They are only stored, compared and
// printed, which is why the message test rebuilds them as 43 repeated letters.
const HostKeyIdentity kKeyA{"ssh-ed25519", "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
const HostKeyIdentity kKeyB{"ssh-rsa", "SHA256:BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"};

// lstat reports a symbolic link itself rather than its target. Masking with 07777 keeps only the
// permission bits, so results compare directly with values such as 0600.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Tests compare inode numbers before and after an operation to tell whether the store file was
// replaced.
ino_t inode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// A private store folder with the store path inside it.
struct Store {
    TempDir temp;
    std::string directory = temp.file("store");
    std::string path = directory + "/known-hosts.json";
    Store() { ::mkdir(directory.c_str(), 0700); }
};

TEST(TrustStore, FirstUseCreatesPrivateDirectoryAndNoFile) {
    TempDir temp;
    const std::string state = temp.file("state");
    ::mkdir(state.c_str(), 0755);
    ssh_test::ScopedEnv env;
    env.set("REMOTE_SSH_KNOWN_HOSTS", std::nullopt);
    env.set("XDG_STATE_HOME", state);
    // With umask 022, a folder created without an explicit mode comes out 0755. The test expects
    // that for pemu, while pemu/remote must still end up 0700.
    const mode_t old_mask = ::umask(022);
    auto path = resolve_store_path();
    ::umask(old_mask);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, state + "/pemu/remote/known-hosts.json");
    EXPECT_EQ(mode_of(state + "/pemu"), 0755u);
    EXPECT_EQ(mode_of(state + "/pemu/remote"), 0700u);
    // Resolving only prepares folders and writes no file. Loading the missing file then gives an
    // empty store, so every key needs trust.
    EXPECT_FALSE(read_file(*path).has_value());
    auto store = load(*path);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(check(*store, "example.org", 22, kKeyA), HostKeyCheck::needs_trust(kKeyA));
}

TEST(TrustStore, LocationFollowsEnvironment) {
    TempDir temp;
    struct Case {
        const char* name;
        std::optional<std::string> known_hosts;
        std::optional<std::string> state;
        std::optional<std::string> home;
        std::string expected_path; // empty when an error is expected
        std::string expected_error;
    };
    ::mkdir(temp.file("private").c_str(), 0700);
    // The override wins even when XDG_STATE_HOME is set. XDG_STATE_HOME wins over HOME, and HOME
    // gets .local/state appended. An override must name a file inside an existing folder: a bare
    // name or an empty string has no parent, and a missing folder yields the system's error text.
    const Case cases[] = {
        {"state wins over home", std::nullopt, temp.file("xdg"), temp.file("home"),
         temp.file("xdg") + "/pemu/remote/known-hosts.json", ""},
        {"home fallback", std::nullopt, std::nullopt, temp.file("home"),
         temp.file("home") + "/.local/state/pemu/remote/known-hosts.json", ""},
        {"nothing available", std::nullopt, std::nullopt, std::nullopt, "",
         "no private state directory is available for SSH host trust"},
        {"override names the file", temp.file("private/hosts.json"), temp.file("xdg"), std::nullopt,
         temp.file("private/hosts.json"), ""},
        {"override in missing folder", temp.file("missing/hosts.json"), std::nullopt, std::nullopt, "",
         "No such file or directory"},
        {"override without folder", std::string("hosts.json"), std::nullopt, std::nullopt, "",
         "SSH host-key store has no private parent directory"},
        {"empty override", std::string(""), std::nullopt, std::nullopt, "",
         "SSH host-key store has no private parent directory"},
    };
    // Every case sets all three variables, passing nullopt for the absent ones, so no case depends
    // on values left by the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ssh_test::ScopedEnv env;
        env.set("REMOTE_SSH_KNOWN_HOSTS", c.known_hosts);
        env.set("XDG_STATE_HOME", c.state);
        env.set("HOME", c.home);
        auto path = resolve_store_path();
        // An empty expected_error selects the success branch. expected_path is checked only there.
        if (c.expected_error.empty()) {
            ASSERT_TRUE(path.has_value()) << path.error();
            EXPECT_EQ(*path, c.expected_path);
        } else {
            ASSERT_FALSE(path.has_value());
            EXPECT_NE(path.error().find(c.expected_error), std::string::npos) << path.error();
        }
    }
    // An override never creates its folder.
    EXPECT_FALSE(read_file(temp.file("missing")).has_value());
    struct stat info {};
    EXPECT_NE(::stat(temp.file("missing").c_str(), &info), 0);
}

// The expected bytes use two-space indentation and no trailing newline, and the file must be 0600.
// Trusting the same key again leaves the inode unchanged. A different key for the same host and
// port is refused and leaves both content and inode untouched.
TEST(TrustStore, TrustWritesExactFileOnceAndRefusesAnotherKey) {
    Store store;
    ASSERT_TRUE(trust(store.path, "example.org", 22, kKeyA).has_value());
    const std::string expected = "{\n"
                                 "  \"entries\": [\n"
                                 "    {\n"
                                 "      \"host\": \"example.org\",\n"
                                 "      \"port\": 22,\n"
                                 "      \"identity\": {\n"
                                 "        \"algorithm\": \"ssh-ed25519\",\n"
                                 "        \"fingerprint\": \"SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"\n"
                                 "      }\n"
                                 "    }\n"
                                 "  ]\n"
                                 "}";
    EXPECT_EQ(read_file(store.path).value_or(""), expected);
    EXPECT_EQ(mode_of(store.path), 0600u);

    const ino_t before = inode_of(store.path);
    ASSERT_TRUE(trust(store.path, "example.org", 22, kKeyA).has_value());
    EXPECT_EQ(inode_of(store.path), before) << "trusting the same key again must not write";

    auto refused = trust(store.path, "example.org", 22, kKeyB);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "a different trusted host key already exists; forget it before retrusting");
    EXPECT_EQ(read_file(store.path).value_or(""), expected);
    EXPECT_EQ(inode_of(store.path), before);
}

// Host names are compared exactly, so "Example.org" and "example.org" are separate pins, and each
// port is a separate pin. Port 2222 pins kKeyA, so presenting kKeyB gives changed(kKeyA, kKeyB).
// Port 2223 has no pin and gives needs_trust.
TEST(TrustStore, PinsAreKeyedByExactHostAndPort) {
    Store store;
    ASSERT_TRUE(trust(store.path, "Example.org", 22, kKeyA).has_value());
    ASSERT_TRUE(trust(store.path, "example.org", 22, kKeyB).has_value());
    ASSERT_TRUE(trust(store.path, "example.org", 2222, kKeyA).has_value());
    auto loaded = load(store.path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->entries.size(), 3u);
    EXPECT_EQ(loaded->entries[0].host, "Example.org"); // insertion order is kept
    EXPECT_EQ(check(*loaded, "Example.org", 22, kKeyA).kind, HostKeyCheck::Kind::Trusted);
    EXPECT_EQ(check(*loaded, "example.org", 22, kKeyB).kind, HostKeyCheck::Kind::Trusted);
    EXPECT_EQ(check(*loaded, "example.org", 2222, kKeyB), HostKeyCheck::changed(kKeyA, kKeyB));
    EXPECT_EQ(check(*loaded, "example.org", 2223, kKeyB), HostKeyCheck::needs_trust(kKeyB));
}

// The hand-written file holds two entries for h:1 and one for other:1. forget on h:2 finds
// nothing, returns false and leaves the inode alone. forget on h:1 returns true, removes both h
// entries and keeps only "other" at mode 0600.
TEST(TrustStore, ForgetRemovesEveryPinAndWritesNothingWhenAbsent) {
    Store store;
    const std::string duplicates =
        R"({"entries":[{"host":"h","port":1,"identity":{"algorithm":"a","fingerprint":"f"}},)"
        R"({"host":"other","port":1,"identity":{"algorithm":"a","fingerprint":"f"}},)"
        R"({"host":"h","port":1,"identity":{"algorithm":"b","fingerprint":"g"}}]})";
    write_file(store.path, duplicates, 0600);
    const ino_t before = inode_of(store.path);
    auto absent = forget(store.path, "h", 2);
    ASSERT_TRUE(absent.has_value()) << absent.error();
    EXPECT_FALSE(*absent);
    EXPECT_EQ(inode_of(store.path), before);

    auto removed = forget(store.path, "h", 1);
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_TRUE(*removed);
    auto loaded = load(store.path);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->entries.size(), 1u);
    EXPECT_EQ(loaded->entries[0].host, "other");
    EXPECT_EQ(mode_of(store.path), 0600u);
}

TEST(TrustStore, UnsafeLocationsFailEveryOperation) {
    struct Case {
        const char* name;
        void (*arrange)(const std::string& directory, const std::string& path);
        const char* message;
    };
    // A folder open to others gives the parent message. The last three cases give file messages,
    // and both a symbolic link and a folder count as not a regular file.
    static constexpr Case kCases[] = {
        {"folder open to others", [](const std::string& d, const std::string&) { ::chmod(d.c_str(), 0755); },
         "SSH host-key store parent must not be accessible to group or other users"},
        {"file open to group",
         [](const std::string&, const std::string& p) { write_file(p, R"({"entries":[]})", 0640); },
         "SSH host-key store must not be accessible to group or other users"},
        {"file is a symbolic link",
         [](const std::string& d, const std::string& p) {
             write_file(d + "/real.json", R"({"entries":[]})", 0600);
             ASSERT_EQ(::symlink((d + "/real.json").c_str(), p.c_str()), 0);
         },
         "SSH host-key store must be a regular file"},
        {"file is a folder", [](const std::string&, const std::string& p) { ::mkdir(p.c_str(), 0700); },
         "SSH host-key store must be a regular file"},
    };
    // Each case arranges a fresh Store, and every operation must fail with the same message,
    // including resolve_store_path when the override points at the path.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Store store;
        c.arrange(store.directory, store.path);
        EXPECT_EQ(load(store.path).error(), c.message);
        EXPECT_EQ(save(store.path, KnownHosts{}).error(), c.message);
        EXPECT_EQ(trust(store.path, "h", 22, kKeyA).error(), c.message);
        EXPECT_EQ(forget(store.path, "h", 22).error(), c.message);
        ssh_test::ScopedEnv env;
        env.set("REMOTE_SSH_KNOWN_HOSTS", store.path);
        EXPECT_EQ(resolve_store_path().error(), c.message);
    }
    // A folder reached through a symbolic link is not a real directory, and is not repaired.
    TempDir temp;
    ::mkdir(temp.file("real").c_str(), 0700);
    ASSERT_EQ(::symlink(temp.file("real").c_str(), temp.file("link").c_str()), 0);
    // A folder reached through a symbolic link is refused even though its target is 0700.
    EXPECT_EQ(load(temp.file("link") + "/known-hosts.json").error(), "SSH host-key store parent must be a real directory");
    ::mkdir(temp.file("state").c_str(), 0700);
    ::mkdir(temp.file("state/pemu").c_str(), 0700);
    ::mkdir(temp.file("state/pemu/remote").c_str(), 0755);
    ssh_test::ScopedEnv env;
    env.set("REMOTE_SSH_KNOWN_HOSTS", std::nullopt);
    env.set("XDG_STATE_HOME", temp.file("state"));
    // The resolved folder exists with mode 0755. Resolution must fail and leave the mode as it was
    // instead of tightening it.
    EXPECT_EQ(resolve_store_path().error(), "SSH host-key store parent must not be accessible to group or other users");
    EXPECT_EQ(mode_of(temp.file("state/pemu/remote")), 0755u);
}

// Unknown members at any level are ignored on load, and port 65535 is accepted as the top of the
// range. Saving writes only the known fields, so "note" disappears.
TEST(TrustStore, ReadingToleratesExtraKeysAndRejectsMalformedFiles) {
    Store store;
    write_file(store.path,
               R"({"version":3,"entries":[{"note":"x","host":"h","port":65535,)"
               R"("identity":{"algorithm":"a","fingerprint":"f","comment":1}}]})",
               0600);
    auto loaded = load(store.path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->entries.size(), 1u);
    EXPECT_EQ(loaded->entries[0], (KnownHostEntry{"h", 65535, {"a", "f"}}));
    ASSERT_TRUE(save(store.path, *loaded).has_value());
    EXPECT_EQ(read_file(store.path)->find("note"), std::string::npos);

    struct Case {
        const char* name;
        const char* text;
        const char* expected; // a part of the message
    };
    // expected only needs to appear somewhere in the error. Duplicate keys are rejected at any
    // depth. Ports 65536, -1 and 22.5 all fail with the range message.
    static constexpr Case kCases[] = {
        {"empty file", "", "parse error"},
        {"truncated", R"({"entries":[{"host":"h")", "parse error"},
        {"duplicate member", R"({"entries":[],"entries":[]})", "duplicate key \"entries\""},
        {"nested duplicate",
         R"({"entries":[{"host":"h","host":"i","port":1,"identity":{"algorithm":"a","fingerprint":"f"}}]})",
         "duplicate key \"host\""},
        {"missing entries", R"({})", "missing key \"entries\""},
        {"missing identity", R"({"entries":[{"host":"h","port":1}]})", "missing key \"identity\""},
        {"host not text", R"({"entries":[{"host":1,"port":1,"identity":{"algorithm":"a","fingerprint":"f"}}]})",
         "expected a string"},
        {"port too large",
         R"({"entries":[{"host":"h","port":65536,"identity":{"algorithm":"a","fingerprint":"f"}}]})", "0 to 65535"},
        {"negative port", R"({"entries":[{"host":"h","port":-1,"identity":{"algorithm":"a","fingerprint":"f"}}]})",
         "0 to 65535"},
        {"fractional port",
         R"({"entries":[{"host":"h","port":22.5,"identity":{"algorithm":"a","fingerprint":"f"}}]})", "0 to 65535"},
        {"entries not a list", R"({"entries":{}})", "expected an array"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        write_file(store.path, c.text, 0600);
        auto result = load(store.path);
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().find(c.expected), std::string::npos) << result.error();
    }
    // An empty store serializes as an empty entries array, again with no trailing newline.
    EXPECT_EQ(serialize_known_hosts(KnownHosts{}).value_or(""), "{\n  \"entries\": []\n}");
}

// The messages give host:port, and for a change they show the expected identity first and the
// received one second.
TEST(TrustStore, MessagesNameHostPortAndBothIdentities) {
    EXPECT_EQ(host_key_check_message(HostKeyCheck::needs_trust(kKeyA), "h", 2222),
              "SSH host key for h:2222 needs explicit trust: ssh-ed25519 SHA256:" + std::string(43, 'A'));
    EXPECT_EQ(host_key_check_message(HostKeyCheck::changed(kKeyA, kKeyB), "h", 22),
              "SSH host key changed for h:22. Expected ssh-ed25519 SHA256:" + std::string(43, 'A') +
                  "; received ssh-rsa SHA256:" + std::string(43, 'B') + ". Connection blocked.");
    EXPECT_EQ(host_key_check_message(HostKeyCheck::store_unavailable("why"), "h", 22),
              "SSH host-key store is unavailable: why");
}

TEST(HostKeyFingerprint, Base64WithoutPadding) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Inputs of length 0 to 4 cover each remainder of length divided by 3. One byte gives two
    // characters, two bytes give three, and no '=' padding is added. The last case uses bytes with
    // the high bit set.
    static constexpr Case kCases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"},
                                      {"\xff\xfe\xfd", "//79"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        const std::string in = c.in;
        EXPECT_EQ(base64_unpadded({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}), c.out);
    }
}

// Each key type is generated, listed by ssh-keygen with SHA256, and imported through libssh. The
// spaces around the fingerprint in the search make only the whole token match.
TEST(HostKeyFingerprint, MatchesOpenSshForEveryKeyType) {
    TempDir temp;
    struct Case {
        const char* type;
        const char* algorithm;
    };
    static constexpr Case kCases[] = {
        {"ed25519", "ssh-ed25519"}, {"ecdsa", "ecdsa-sha2-nistp256"}, {"rsa", "ssh-rsa"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.type);
        const std::string path = temp.file(std::string("key_") + c.type);
        ASSERT_TRUE(test_support::make_ssh_key(path, c.type));
        std::string listing;
        ASSERT_EQ(test_support::run_command({"ssh-keygen", "-l", "-E", "sha256", "-f", path + ".pub"}, &listing), 0);
        ssh_key key = nullptr;
        ASSERT_EQ(ssh_pki_import_pubkey_file((path + ".pub").c_str(), &key), SSH_OK);
        auto identity = identity_of(key);
        ssh_key_free(key);
        ASSERT_TRUE(identity.has_value()) << identity.error();
        EXPECT_EQ(identity->algorithm, c.algorithm);
        EXPECT_NE(listing.find(" " + identity->fingerprint + " "), std::string::npos) << listing;
    }
}

} // namespace
} // namespace remote::ssh
