/*
 * Checks support::atomic_replace, which swaps a file's content for new bytes. After a successful
 * call the new content has the requested mode and the target is the only entry left in the folder.
 * After a failed call the old content survives and no temporary file is left. Failures are forced
 * in forked children, and each child's exit code reports the result: 0 when the call failed with
 * the expected word in its error, 1 when it succeeded, and 2 when the error named another step.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/TestSupport.h"
#include "support/AtomicFile.h"

using test_support::read_file;
using test_support::TempDir;

TEST(AtomicFile, ReplacesContentWithTheRequestedMode) {
    TempDir dir;
    const auto path = dir.file("store.json");
    test_support::write_file(path, "old", 0644);
    // With umask 0077, a mode set only at creation would come out as 0640 & ~0077 = 0600, so
    // reading back 0640 shows the mode is applied explicitly.
    auto previous_umask = ::umask(0077);
    ASSERT_TRUE(support::atomic_replace(path, "new content", 0640).has_value());
    ::umask(previous_umask);
    EXPECT_EQ(read_file(path), "new content");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, FailedReplaceKeepsTheOldFileAndLeavesNoTemporary) {
    // Root ignores folder permissions, so the replace runs in a child that gives them up.
    constexpr uid_t kNobody = 65534;
    TempDir dir;
    const auto path = dir.file("store.json");
    test_support::write_file(path, "old", 0600);
    ::chmod(dir.path().c_str(), 0555); // the temporary file cannot be created
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root would get past the 0555 folder, so the child takes uid and gid 65534 first; setgid
        // has to come before setuid because a non-root process can no longer change its group.
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(3);
        }
        auto result = support::atomic_replace(path, "new", 0600);
        ::_exit(result.has_value() ? 1 : (result.error().find("create") != std::string::npos ? 0 : 2));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(dir.path().c_str(), 0700);
    // The folder's write permission was restored just above, before any assertion can return, so
    // TempDir can still empty and remove it.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, WriteFailureKeepsTheOldFile) {
    // A file-size limit makes the write itself fail, even for root.
    TempDir dir;
    const auto path = dir.file("store.json");
    test_support::write_file(path, "old", 0600);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Under a 16-byte file-size limit the 4096-byte write fails; SIGXFSZ is ignored so the
        // write returns an error instead of the signal ending the child.
        struct rlimit limit{16, 16};
        ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto result = support::atomic_replace(path, std::string(4096, 'x'), 0600);
        ::_exit(result.has_value() ? 1 : (result.error().find("write") != std::string::npos ? 0 : 2));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, MissingFolderFailsCleanly) {
    TempDir dir;
    // The parent folder is never created, so the call must fail rather than make it.
    auto result = support::atomic_replace(dir.file("missing/store.json"), "x", 0600);
    ASSERT_FALSE(result.has_value());
}
