/*
 * Runs the remote-inspect action subcommand with a verb, a type name and one JSON payload, and
 * checks the exit status and combined output. Status 0 prints the canonical JSON, 1 prints the
 * reader's error, and 2 marks a usage error.
 */
#include <gtest/gtest.h>

#include "ToolRunner.h"

namespace remote::inspect::test {
namespace {

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(InspectActionTest, PrintsCanonicalJsonOrTheReadersError) {
    const std::string id = kId;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;
    };
    // These cases show the canonical form. Surrounding blanks are dropped, an uppercase id comes
    // back lowercase and the array form of SetFavorite becomes an object. The unknown note field
    // is dropped, and a unit variant that remote.operation accepts is unknown to remote.action.
    const Case kCases[] = {
        {{"action", "encode", "remote.operation", R"( "ShowConnections" )"}, 0, "\"ShowConnections\"\n"},
        {{"action", "decode", "remote.action",
          R"({"SetFavorite":["0F8FAD5B-D9CB-469F-A165-70867728950E", true]})"},
         0,
         R"({"SetFavorite":{"id":")" + id +
             R"(","favorite":true}})"
             "\n"},
        {{"action", "encode", "remote.action", R"({"DeleteConnection":{"note":"x","id":")" + id + R"("}})"},
         0,
         R"({"DeleteConnection":{"id":")" + id +
             R"("}})"
             "\n"},
        {{"action", "decode", "remote.operation", R"({"SendText":{"connection_id":")" + id + R"("}})"},
         1,
         "missing field \"text\" in SendText\n"},
        {{"action", "decode", "remote.action", R"("ShowConnections")"},
         1,
         "unknown variant \"ShowConnections\", expected one of \"UpsertConnection\", \"RenameConnection\", "
         "\"SetFavorite\", \"DeleteConnection\"\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args.back());
        const InspectRun run = run_inspect(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, c.output);
    }
}

// Missing arguments, an unknown type name and an unknown verb each exit with 2.
TEST(InspectActionTest, UsageErrorsExitWithTwo) {
    EXPECT_EQ(run_inspect({"action"}).status, 2);
    EXPECT_EQ(run_inspect({"action", "encode", "remote.widget", "{}"}).status, 2);
    EXPECT_EQ(run_inspect({"action", "print", "remote.action", "{}"}).status, 2);
}

} // namespace
} // namespace remote::inspect::test
