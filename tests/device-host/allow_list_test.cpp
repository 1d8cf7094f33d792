/*
 * Tests for AllowList: loading a list file, adding ids and saving them, and the checks that make
 * load refuse a file or its folder. Each case works in a fresh temporary folder and calls load
 * directly. It then checks either the ids read back or that the error text names the reason, such
 * as the required mode 0600, the bad line or the folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/ScopedEnv.h"
#include "fixtures/TestSupport.h"
#include "host/AllowList.h"

namespace remote::host {
namespace {

using pemu_endpoint::EndpointId;

// The same seed always gives the same id, so id_from(1) twice is a duplicate.
EndpointId id_from(std::uint8_t seed) {
    EndpointId::Bytes bytes{};
    bytes.fill(seed);
    return EndpointId::from_secret_seed(bytes);
}

// Keeps the permission, setuid, setgid and sticky bits; a path that cannot be stat'ed gives 0,
// which fails every mode comparison below.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(AllowList, AddsPeersIntoAPrivateFileAndReadsThemBack) {
    test_support::TempDir dir;
    const std::string path = dir.file("state/pemu/allowed-peers");
    // Neither the file nor its folders exist yet, and load still succeeds with an empty list.
    auto list = AllowList::load(path);
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_TRUE(list->ids().empty());
    // The duplicate id_from(1) is stored once, in first-seen order, so reading back yields {1, 2};
    // saving also creates state/pemu with mode 0700.
    ASSERT_TRUE(list->add_and_save({id_from(1), id_from(2), id_from(1)}).has_value());
    EXPECT_EQ(mode_of(path), 0600U);
    EXPECT_EQ(mode_of(dir.file("state/pemu")), 0700U);

    auto again = AllowList::load(path);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->ids(), (std::vector<EndpointId>{id_from(1), id_from(2)}));
    EXPECT_TRUE(again->contains(id_from(2)));
    EXPECT_FALSE(again->contains(id_from(3)));
}

TEST(AllowList, ReadsCommentsBlankLinesAndSpaces) {
    test_support::TempDir dir;
    const std::string path = dir.file("allowed-peers");
    // A comment line, an empty line, surrounding spaces, a CRLF ending and a last line without a
    // newline must all be accepted.
    test_support::write_file(
        path, "# pinned\n\n  " + id_from(4).to_string() + "  \r\n" + id_from(5).to_string(), 0600);
    auto list = AllowList::load(path);
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(list->ids(), (std::vector<EndpointId>{id_from(4), id_from(5)}));
}

TEST(AllowList, RefusesFilesOthersCouldUseOrThatAreNotLists) {
    struct Case {
        const char* name;
        mode_t mode;
        const char* text;
        const char* says;
    };
    constexpr Case kCases[] = {
        {"group readable", 0640, "", "0600"},
        {"world writable", 0602, "", "0600"},
        {"bad line", 0600, "# ok\nnot an id\n", "line 2"},
        {"short id", 0600, "abcd\n", "line 1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const std::string path = dir.file("allowed-peers");
        test_support::write_file(path, c.text, c.mode);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        auto list = AllowList::load(path);
        ASSERT_FALSE(list.has_value());
        EXPECT_NE(list.error().find(c.says), std::string::npos) << list.error();
    }
}

TEST(AllowList, RefusesAFolderOthersCouldWriteOrThatIsALink) {
    struct Case {
        const char* name;
        mode_t mode;
        bool loads;
    };
    // Other users may read the folder but not write to it; the sticky bit does not make a
    // world-writable folder acceptable.
    constexpr Case kCases[] = {
        {"private", 0700, true},
        {"others may read", 0755, true},
        {"group writable", 0770, false},
        {"world writable", 0707, false},
        {"sticky and world writable", 01777, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const std::string folder = dir.file("pemu");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        test_support::write_file(folder + "/allowed-peers", id_from(1).to_string() + "\n", 0600);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        auto list = AllowList::load(folder + "/allowed-peers");
        EXPECT_EQ(list.has_value(), c.loads) << (list ? std::string() : list.error());
        if (!c.loads && !list) {
            EXPECT_NE(list.error().find("folder"), std::string::npos) << list.error();
        }
    }
    // A link in place of the folder is not followed.
    test_support::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0700), 0);
    test_support::write_file(dir.file("real/allowed-peers"), id_from(1).to_string() + "\n", 0600);
    ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("pemu").c_str()), 0);
    EXPECT_FALSE(AllowList::load(dir.file("pemu/allowed-peers")).has_value());
}

TEST(AllowList, RefusesALinkAndAnOversizedFile) {
    test_support::TempDir dir;
    const std::string real = dir.file("real");
    test_support::write_file(real, id_from(1).to_string() + "\n", 0600);
    const std::string link = dir.file("allowed-peers");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    EXPECT_FALSE(AllowList::load(link).has_value());

    // The limit is 256 KiB: 262145 bytes is refused, while 262144 bytes, all one comment line,
    // loads.
    const std::string big = dir.file("big");
    test_support::write_file(big, std::string(256 * 1024 + 1, '#'), 0600);
    EXPECT_FALSE(AllowList::load(big).has_value());
    test_support::write_file(big, std::string(256 * 1024, '#'), 0600);
    EXPECT_TRUE(AllowList::load(big).has_value());
}

TEST(AllowList, DefaultPathFollowsTheStateFolder) {
    // An absolute XDG_STATE_HOME is used as given; a relative one is ignored in favour of
    // HOME/.local/state.
    test_support::ScopedEnv state("XDG_STATE_HOME", "/tmp/state-here");
    EXPECT_EQ(AllowList::default_path().value_or(""), "/tmp/state-here/pemu/allowed-peers");
    test_support::ScopedEnv relative("XDG_STATE_HOME", "relative");
    test_support::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(AllowList::default_path().value_or(""), "/home/someone/.local/state/pemu/allowed-peers");
}

} // namespace
} // namespace remote::host
