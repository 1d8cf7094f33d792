#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "SshTestSupport.h"
#include "fixtures/Sshd.h"
#include "fixtures/TestSupport.h"
#include "ssh/Credentials.h"
#include "ssh/PrivateKey.h"

namespace remote::ssh {
namespace {

using test_support::TempDir;
using test_support::write_file;

TEST(Credentials, PasswordComesFromTheEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool present;
    };
    const Case cases[] = {
        {"set", std::string("s3cret"), true},
        {"empty counts as present", std::string(""), true},
        {"unset", std::nullopt, false},
        {"not UTF-8 counts as absent", std::string("\xff\xfe"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ssh_test::ScopedEnv env;
        env.set("REMOTE_SSH_PASSWORD", c.value);
        auto credentials = resolve_credentials(false, {"unused-a", "unused-b"});
        if (c.present) {
            ASSERT_TRUE(credentials.has_value());
            ASSERT_TRUE(std::holds_alternative<PasswordCredentials>(*credentials));
            EXPECT_EQ(std::get<PasswordCredentials>(*credentials).password, *c.value);
        } else {
            ASSERT_FALSE(credentials.has_value());
            EXPECT_EQ(credentials.error(), "no SSH password: set REMOTE_SSH_PASSWORD");
        }
    }
}

TEST(Credentials, LoginUserIsTheProfilesElseUserElseRoot) {
    struct Case {
        const char* name;
        const char* profile_user;
        std::optional<std::string> env_user;
        const char* expected;
    };
    const Case cases[] = {
        {"the profile's user wins", "alice", std::string("bob"), "alice"},
        {"USER when the profile has none", "", std::string("bob"), "bob"},
        {"root when USER is unset", "", std::nullopt, "root"},
        {"root when USER is empty", "", std::string(""), "root"},
        {"root when USER is not UTF-8", "", std::string("\xff"), "root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ssh_test::ScopedEnv env;
        env.set("USER", c.env_user);
        EXPECT_EQ(login_user(c.profile_user), c.expected);
    }
}

TEST(Credentials, KeyPathFromVariableOrFirstExistingCandidate) {
    TempDir temp;
    const std::string ed = temp.file("id_ed25519");
    const std::string ec = temp.file("id_ecdsa");
    struct Case {
        const char* name;
        std::optional<std::string> key_variable;
        std::function<void()> arrange;
        std::string expected; // empty: the no-key message
    };
    const Case cases[] = {
        {"variable wins, even for a missing file", temp.file("nowhere"), [] {}, temp.file("nowhere")},
        {"only the ecdsa candidate", std::nullopt, [&] { write_file(ec, "k"); }, ec},
        {"ed25519 wins over ecdsa", std::nullopt,
         [&] {
             write_file(ed, "k");
             write_file(ec, "k");
         },
         ed},
        {"a folder qualifies", std::nullopt, [&] { ::mkdir(ed.c_str(), 0700); }, ed},
        {"a dangling link does not", std::nullopt, [&] { ASSERT_EQ(::symlink("missing", ed.c_str()), 0); }, ""},
        {"nothing", std::nullopt, [] {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(ed.c_str());
        ::rmdir(ed.c_str());
        ::unlink(ec.c_str());
        c.arrange();
        ssh_test::ScopedEnv env;
        env.set("REMOTE_SSH_KEY", c.key_variable);
        env.set("REMOTE_SSH_KEY_PASSPHRASE", std::nullopt);
        auto credentials = resolve_credentials(true, {ed, ec});
        if (c.expected.empty()) {
            ASSERT_FALSE(credentials.has_value());
            EXPECT_EQ(credentials.error(), "no SSH key: set REMOTE_SSH_KEY or add ~/.ssh/id_ed25519");
        } else {
            ASSERT_TRUE(credentials.has_value()) << credentials.error();
            const auto& key = std::get<KeyFileCredentials>(*credentials);
            EXPECT_EQ(key.path, c.expected);
            EXPECT_FALSE(key.passphrase.has_value());
        }
    }
}

TEST(Credentials, PassphraseAndDefaultCandidates) {
    ssh_test::ScopedEnv env;
    env.set("REMOTE_SSH_KEY", std::string("/k"));
    env.set("REMOTE_SSH_KEY_PASSPHRASE", std::string(""));
    auto credentials = resolve_credentials(true, default_key_candidates());
    ASSERT_TRUE(credentials.has_value());
    EXPECT_EQ(std::get<KeyFileCredentials>(*credentials).passphrase, std::optional<std::string>(""));

    env.set("HOME", std::string("/home/someone"));
    EXPECT_EQ(default_key_candidates()[0], "/home/someone/.ssh/id_ed25519");
    EXPECT_EQ(default_key_candidates()[1], "/home/someone/.ssh/id_ecdsa");
    env.set("HOME", std::nullopt);
    EXPECT_EQ(default_key_candidates()[0], ".ssh/id_ed25519");
    EXPECT_EQ(default_key_candidates()[1], ".ssh/id_ecdsa");
}

TEST(PrivateKey, DecodesKeysAndExplainsFailuresWithoutSecrets) {
    TempDir temp;
    const std::string passphrase = "correct horse";
    ASSERT_TRUE(test_support::make_ssh_key(temp.file("plain"), "ed25519"));
    ASSERT_TRUE(test_support::make_ssh_key(temp.file("locked"), "ed25519", passphrase));
    ASSERT_TRUE(test_support::make_ssh_key(temp.file("pem"), "rsa", passphrase, "PEM"));
    ASSERT_TRUE(test_support::make_ssh_key(temp.file("pkcs8"), "ecdsa", passphrase, "PKCS8"));
    write_file(temp.file("garbage"), "hello\n");
    write_file(temp.file("damaged"), "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
    ::mkdir(temp.file("folder").c_str(), 0700);
    ASSERT_EQ(::mkfifo(temp.file("fifo").c_str(), 0600), 0);
    struct Case {
        const char* file;
        std::optional<std::string> passphrase;
        const char* error; // empty: decodes
    };
    const Case cases[] = {
        {"plain", std::nullopt, ""},
        {"locked", passphrase, ""},
        {"pem", passphrase, ""},
        {"pkcs8", passphrase, ""},
        {"locked", std::nullopt, "the key is encrypted and REMOTE_SSH_KEY_PASSPHRASE is not set"},
        {"pem", std::nullopt, "the key is encrypted and REMOTE_SSH_KEY_PASSPHRASE is not set"},
        {"locked", std::string("wrong"), "the passphrase is wrong or the key is damaged"},
        {"pkcs8", std::string("wrong"), "the passphrase is wrong or the key is damaged"},
        {"missing", std::nullopt, "No such file or directory"},
        {"folder", std::nullopt, "Is a directory"},
        {"fifo", std::nullopt, "not a regular file"},
        {"garbage", std::nullopt, "not a private key in OpenSSH or PEM format"},
        {"damaged", std::nullopt, "the key is damaged or of an unsupported type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.passphrase ? " with passphrase" : ""));
        auto key = load_private_key(temp.file(c.file), c.passphrase);
        if (*c.error == '\0') {
            ASSERT_TRUE(key.has_value()) << key.error();
            EXPECT_TRUE(ssh_key_is_private(key->get()));
        } else {
            ASSERT_FALSE(key.has_value());
            EXPECT_EQ(key.error(), c.error);
        }
    }
}

} // namespace
} // namespace remote::ssh
