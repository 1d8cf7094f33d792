// remote-inspect device on the loopback device, and the trust commands on a private store.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"
#include "fixtures/TestSupport.h"

namespace remote::inspect::test {
namespace {

// The loopback device reports a 640 by 400 picture, and the first recorded event is Waiting.
TEST(InspectDeviceTest, JsonReportsTheSessionAndItsPictures) {
    test_support::TempDir dir;
    const std::string png = dir.file("device.png");
    // The run ends at the third picture; the time is only a limit for a machine that never
    // gets there.
    const InspectRun run =
        run_inspect({"device", "--pictures", "3", "--seconds", "90", "--png", png, "--json"});
    ASSERT_EQ(run.status, 0) << run.output;
    // The report is the first line; anything after the first newline in the combined output is
    // left unparsed.
    const auto report = nlohmann::json::parse(run.output.substr(0, run.output.find('\n')));
    EXPECT_EQ(report["status"], "Connected");
    EXPECT_TRUE(report["message"].is_null());
    EXPECT_EQ(report["pictures"].get<int>(), 3);
    EXPECT_EQ(report["width"], 640);
    EXPECT_EQ(report["height"], 400);
    ASSERT_FALSE(report["events"].empty());
    EXPECT_EQ(report["events"][0]["event"], "Waiting");
    EXPECT_TRUE(test_support::read_file(png).has_value());
}

// Zero, a count with trailing characters and one above a million are each rejected as usage
// errors.
TEST(InspectDeviceTest, RefusesPictureCountsOutOfRange) {
    for (const char* count : {"0", "2x", "1000001"}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(run_inspect({"device", "--pictures", count}).status, 2);
    }
}

// REMOTE_SSH_KNOWN_HOSTS sends the trust store to a file inside a folder made with mode 0700, and
// run_inspect passes this environment to each child.
TEST(InspectTrustTest, AddListForgetRoundTrip) {
    test_support::TempDir dir;
    ::mkdir(dir.file("state").c_str(), 0700);
    const std::string store = dir.file("state/known-hosts.json");
    ::setenv("REMOTE_SSH_KNOWN_HOSTS", store.c_str(), 1);
    // The prefix is followed by 43 characters, the length of a SHA-256 digest in unpadded base64.
    const std::string fingerprint = "SHA256:" + std::string(43, 'A');

    EXPECT_EQ(run_inspect({"trust", "add", "host.example", "22", "ssh-ed25519", fingerprint}).status, 0);
    const InspectRun listed = run_inspect({"trust", "list", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.output;
    const auto entries = nlohmann::json::parse(listed.output)["entries"];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["host"], "host.example");
    EXPECT_EQ(entries[0]["identity"]["fingerprint"], fingerprint);

    // A fingerprint of the wrong length is a usage error (2). Forgetting by host and port then
    // leaves the list empty.
    EXPECT_EQ(run_inspect({"trust", "add", "host.example", "22", "ssh-ed25519", "SHA256:short"}).status, 2);
    EXPECT_EQ(run_inspect({"trust", "forget", "host.example", "22"}).status, 0);
    const auto after = nlohmann::json::parse(run_inspect({"trust", "list", "--json"}).output);
    EXPECT_TRUE(after["entries"].empty());
}

} // namespace
} // namespace remote::inspect::test
