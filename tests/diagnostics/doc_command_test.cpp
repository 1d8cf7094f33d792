/*
 * Drives remote-inspect doc list and doc apply against a document file in a fresh temporary
 * folder, checking both the printed output and the file itself. Listing a missing document prints
 * an empty result without creating the file. Apply echoes the action it applied and writes it to
 * the document, and reopening the file in this process confirms the stored profile. An undecodable
 * payload exits with 1 and usage errors exit with 2, and neither leaves a file behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"
#include "actions/RemoteAction.h"
#include "doc/ConnectionDocument.h"
#include "platform/doc/Persist.h"
#include "fixtures/TestSupport.h"

namespace remote::inspect::test {
namespace {

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Points the document (and, for safety, the data folders) into a fresh folder. Each test
// runs in a process of its own, so changing the environment here affects no other test.
class InspectDocTest : public ::testing::Test {
  protected:
    // m_dir is declared before m_path, so it is already built when m_path is formed from it;
    // swapping the two fields would use an unbuilt folder.
    InspectDocTest() : m_path(m_dir.file("state/document.sqlite")) {
        ::setenv("PEMU_REMOTE_DOCUMENT", m_path.c_str(), 1);
        ::setenv("XDG_DATA_HOME", m_dir.path().c_str(), 1);
        ::setenv("HOME", m_dir.path().c_str(), 1);
    }

    test_support::TempDir m_dir;
    std::string m_path;
};

TEST_F(InspectDocTest, ListOfAMissingDocumentIsEmptyAndCreatesNothing) {
    const InspectRun plain = run_inspect({"doc", "list"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.output, "No saved connections.\n");
    const InspectRun json = run_inspect({"doc", "list", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.output, "[]\n");
    EXPECT_FALSE(test_support::read_file(m_path).has_value());
}

TEST_F(InspectDocTest, ApplyEditsTheDocumentAndListShowsIt) {
    const std::string id = kId;
    const std::string upsert =
        R"({"UpsertConnection":{"id":")" + id +
        R"(","name":"Build Box","host":"build.lab","port":2222,"user":"admin","kind":"Ssh",)"
        R"("auth":"PublicKey","group":"lab"}})";
    const InspectRun applied = run_inspect({"doc", "apply", upsert});
    ASSERT_EQ(applied.status, 0) << applied.output;
    EXPECT_EQ(applied.output, upsert + "\n");
    // The array form [id, flag] of SetFavorite is accepted here as well.
    ASSERT_EQ(run_inspect({"doc", "apply", R"({"SetFavorite":[")" + id + R"(",true]})"}).status, 0);

    const InspectRun listed = run_inspect({"doc", "list", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.output;
    const auto json = nlohmann::ordered_json::parse(listed.output);
    // Fields the apply did not set show their defaults: presence unknown and last_used Never.
    const auto expected = nlohmann::ordered_json::parse(
        R"([{"id":")" + id +
        R"(","name":"Build Box","host":"build.lab","port":2222,"user":"admin","kind":"Ssh","auth":"PublicKey",)"
        R"("group":"lab","favorite":true,"presence":"unknown","last_used":"Never"}])");
    EXPECT_EQ(json, expected);
    EXPECT_EQ(json.dump(), expected.dump()); // member order too

    // In the plain listing a star marks the favorite, and the kind and auth read SSH and Public
    // key.
    const InspectRun plain = run_inspect({"doc", "list"});
    EXPECT_EQ(plain.output,
              id + "  * Build Box  SSH  admin@build.lab:2222  Public key  group \"lab\"  unknown  Never\n");

    // The same document, read in this process, holds what the window would have written.
    auto document = pemu_ui::persist::open(m_path);
    // Opening the file directly shows that the favorite flag was stored, not only printed.
    ASSERT_TRUE(document.has_value()) << document.error();
    const auto profiles = doc::read_profiles(document->document());
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_TRUE(profiles[0].favorite);
}

TEST_F(InspectDocTest, ApplyRefusesUndecodablePayloadsWithoutTouchingTheDocument) {
    const InspectRun run = run_inspect({"doc", "apply", R"({"RenameConnection":{"id":"nope","name":"x"}})"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "invalid value: \"nope\" is not a formatted UUID, for \"id\" in RenameConnection\n");
    // The refused apply exits before any document file is created.
    EXPECT_FALSE(test_support::read_file(m_path).has_value());
    // A missing payload and an unknown --yaml option are both usage errors.
    EXPECT_EQ(run_inspect({"doc", "apply"}).status, 2);
    EXPECT_EQ(run_inspect({"doc", "list", "--yaml"}).status, 2);
}

} // namespace
} // namespace remote::inspect::test
