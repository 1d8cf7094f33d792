/*
 * Tests Identity::load_or_create. A missing key file is created with exactly kSeedBytes of
 * content, mode 0600, in a folder with mode 0700. Later calls load the same id, and a signature
 * verifies only against its own identity's id. Files readable or writable by others or of the
 * wrong size are refused, as are folders writable by others or owned by another user. Each refusal
 * names the path, never quotes the file's content and changes nothing on disk. default_path is
 * also resolved from XDG_STATE_HOME and HOME.
 */
#include "platform/endpoint/Identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/ScopedEnv.h"
#include "fixtures/TestSupport.h"

namespace {

using pemu_endpoint::Identity;

mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Unlike a plain permission mask this keeps the setuid, setgid and sticky bits too, so any of
    // them would fail the comparisons.
    return info.st_mode & 07777;
}

TEST(Identity, CreatedPrivatelyOnFirstUseAndReusedAfterwards) {
    test_support::TempDir dir;
    const std::string path = dir.file("state/pemu/endpoint.key");
    auto first = Identity::load_or_create(path);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(mode_of(path), 0600U);
    EXPECT_EQ(mode_of(dir.file("state/pemu")), 0700U);
    // The file holds the seed and nothing else.
    EXPECT_EQ(test_support::read_file(path)->size(), Identity::kSeedBytes);

    auto again = Identity::load_or_create(path);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->id(), first->id());
    // Only the owner of the secret can sign for its id.
    const std::vector<std::uint8_t> message = {1, 2, 3};
    EXPECT_TRUE(pemu_endpoint::verify_signature(first->id(), message, again->sign(message)));
    // A freshly generated identity has a different id, so the same signature must not verify
    // against it.
    EXPECT_FALSE(pemu_endpoint::verify_signature(Identity::generate().id(), message, again->sign(message)));
}

TEST(Identity, UnsafeOrDamagedFilesAreRefusedAndLeftAlone) {
    const struct {
        const char* name;
        std::string bytes;
        mode_t mode;
        const char* error;
    } cases[] = {
        {"world-readable", std::string(32, 'k'), 0644, "other users"},
        {"group-writable", std::string(32, 'k'), 0620, "other users"},
        {"too short", std::string(31, 'k'), 0600, "wrong size"},
        {"too long", std::string(64, 'k'), 0600, "wrong size"},
        {"empty", "", 0600, "wrong size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const std::string path = dir.file("endpoint.key");
        // chmod below sets the exact mode, so the case does not depend on how the file was
        // created.
        test_support::write_file(path, c.bytes, c.mode);
        ::chmod(path.c_str(), c.mode);
        auto identity = Identity::load_or_create(path);
        ASSERT_FALSE(identity);
        EXPECT_NE(identity.error().find(c.error), std::string::npos) << identity.error();
        EXPECT_NE(identity.error().find(path), std::string::npos) << identity.error();
        // The error never quotes the file's content.
        EXPECT_EQ(identity.error().find("kkkk"), std::string::npos);
        EXPECT_EQ(test_support::read_file(path), c.bytes);
    }
}

// Whoever may write to the folder can swap the key file for one of their own, so the folder is
// held to the same rule as the file: refused, named in the error and left exactly as it was.
TEST(Identity, UnsafeFoldersAreRefusedAndLeftAlone) {
    // A uid other than the test's; giving a folder to it needs root, so unprivileged runs report
    // that case and skip it.
    constexpr uid_t kOtherUser = 65534;
    const struct {
        const char* name;
        mode_t mode;
        bool other_owner;
        const char* error;
    } cases[] = {
        {"group-writable", 0770, false, "may be changed by other users"},
        {"world-writable", 0707, false, "may be changed by other users"},
        {"another user's", 0700, true, "belongs to another user"},
    };
    for (const auto& c : cases) {
        // Each folder is checked with and without a key file, so the refusal happens both before
        // loading and before creating a key.
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", with a key file" : ", empty"));
            test_support::TempDir dir;
            const std::string folder = dir.file("pemu");
            const std::string path = folder + "/endpoint.key";
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            if (existing) {
                test_support::write_file(path, std::string(32, 'k'), 0600);
                ::chmod(path.c_str(), 0600);
            }
            ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
            if (c.other_owner && ::chown(folder.c_str(), kOtherUser, kOtherUser) != 0) {
                ADD_FAILURE() << "handing a folder to another user needs root: " << std::strerror(errno);
                continue;
            }
            auto identity = Identity::load_or_create(path);
            ASSERT_FALSE(identity);
            EXPECT_NE(identity.error().find(c.error), std::string::npos) << identity.error();
            EXPECT_NE(identity.error().find("folder " + folder + " "), std::string::npos) << identity.error();
            struct stat info {};
            ASSERT_EQ(::stat(folder.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, c.mode);
            EXPECT_EQ(info.st_uid, c.other_owner ? kOtherUser : ::geteuid());
            // In the empty case no key file may appear, so read_file must find nothing.
            EXPECT_EQ(test_support::read_file(path),
                      existing ? std::optional<std::string>(std::string(32, 'k')) : std::nullopt);
        }
    }
}

TEST(Identity, DefaultPathFollowsTheStateFolder) {
    const struct {
        const char* state;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/var/lib/me", "/home/me", "/var/lib/me/pemu/endpoint.key"},
        {nullptr, "/home/me", "/home/me/.local/state/pemu/endpoint.key"},
        {"", "/home/me", "/home/me/.local/state/pemu/endpoint.key"},
        {"relative/state", "/home/me", "/home/me/.local/state/pemu/endpoint.key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        test_support::ScopedEnv state("XDG_STATE_HOME", c.state);
        test_support::ScopedEnv home("HOME", c.home);
        auto path = Identity::default_path();
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, c.expected);
    }
    test_support::ScopedEnv state("XDG_STATE_HOME", nullptr);
    test_support::ScopedEnv home("HOME", nullptr);
    // With both variables unset there is nothing to build a path from, so default_path returns an
    // error.
    EXPECT_FALSE(Identity::default_path());
}

} // namespace
