/*
 * Feeds fixed byte strings to remote-inspect vt through standard input and checks the screen it
 * prints, either as plain lines with the cursor or as JSON describing every cell. run_vt writes
 * the input to a temporary file that the shell redirects into the command. Option errors exit with
 * 2 and print a single message.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "fixtures/TestSupport.h"

namespace remote::inspect::test {
namespace {

struct VtRun {
    int status = -1;
    std::string output; ///< standard output and standard error together
};

// Runs "remote-inspect vt ARGS" with `input` as its standard input. The shell only redirects;
// the file name and the arguments reach it as positional parameters, never as code.
VtRun run_vt(const std::string& input, const std::vector<std::string>& args) {
    // The folder and the input file in it are removed when run_vt returns.
    test_support::TempDir dir;
    const std::string path = dir.file("input");
    test_support::write_file(path, input);
    // $0 is the binary and $1 the input file; shift leaves only the vt arguments in $@.
    std::vector<std::string> argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$0\" vt \"$@\" <\"$f\" 2>&1",
                                     REMOTE_INSPECT_BINARY, path};
    argv.insert(argv.end(), args.begin(), args.end());
    VtRun run;
    run.status = test_support::run_command(argv, &run.output);
    return run;
}

TEST(InspectVtTest, PrintsTheScreenAndTheCursor) {
    // The cursor-position sequence moves to row 2, column 4 (1-based), so the two-byte character
    // lands in column 3 of the second line. The trailing space then leaves the cursor at 0-based x
    // 5, y 1.
    const VtRun run = run_vt("ab\r\n\x1b[31mc\x1b[2;4H\xc3\xa9 ", {"--cols", "5", "--rows", "3"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "ab\nc  \xc3\xa9\n\ncursor 5,1\n");
}

TEST(InspectVtTest, JsonDescribesEveryCell) {
    const VtRun run = run_vt("\x1b[1;32mx\r\ny", {"--json", "--cols", "2", "--rows", "2"});
    ASSERT_EQ(run.status, 0);
    ASSERT_TRUE(nlohmann::json::accept(run.output)) << run.output;
    const auto json = nlohmann::ordered_json::parse(run.output);
    // Each cell is [text, foreground, bold, background, attributes]. The bold green sequence gives
    // foreground 2 and bold true on both written cells.
    EXPECT_EQ(json.dump(),
              R"({"cols":2,"rows":2,"cursor":{"x":1,"y":1},"lines":["x","y"],)"
              R"("cells":[[["x",2,true,null,[]],[" ",null,false,null,[]]],)"
              R"([["y",2,true,null,[]],[" ",null,false,null,[]]]],"title":"","alternate":false})");
}

TEST(InspectVtTest, JsonShowsWideCellsColoursTitleAndAlternateScreen) {
    const VtRun run = run_vt("\x1b]0;top\x07\x1b[?1049h\x1b[3;48;2;0;128;255m\xe4\xb8\xad",
                             {"--json", "--cols", "3", "--rows", "1"});
    ASSERT_EQ(run.status, 0);
    const auto json = nlohmann::ordered_json::parse(run.output);
    EXPECT_EQ(json["cells"][0][0][0], "\xe4\xb8\xad");
    // This compares every field after the text of the wide cell. Cell 1 is its continuation, with
    // empty text and the same colours.
    EXPECT_EQ(json["cells"][0][0].dump().substr(json["cells"][0][0].dump().find(',')),
              R"(,null,false,"#0080ff",["italic"]])");
    EXPECT_EQ(json["cells"][0][1].dump(), R"(["",null,false,"#0080ff",["italic"]])");
    EXPECT_EQ(json["cells"][0][2].dump(), R"([" ",null,false,null,[]])");
    EXPECT_EQ(json["title"], "top");
    EXPECT_EQ(json["alternate"], true);
}

TEST(InspectVtTest, DefaultsToEightyByTwentyFour) {
    const VtRun run = run_vt("", {"--json"});
    ASSERT_EQ(run.status, 0);
    const auto json = nlohmann::json::parse(run.output);
    EXPECT_EQ(json["cols"], 80);
    EXPECT_EQ(json["rows"], 24);
    // Empty input still yields one line per row.
    EXPECT_EQ(json["lines"].size(), 24u);
}

TEST(InspectVtTest, BadOptionsAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    // 3000 * 3000 = 9,000,000 cells exceeds the 4194304 limit, even though each side lies within 1
    // to 65535.
    const Case kCases[] = {
        {{"--cols"}, "remote-inspect vt: --cols needs a whole number from 1 to 65535\n"},
        {{"--rows", "0"}, "remote-inspect vt: --rows needs a whole number from 1 to 65535\n"},
        {{"--cols", "65536"}, "remote-inspect vt: --cols needs a whole number from 1 to 65535\n"},
        {{"--cols", "12x"}, "remote-inspect vt: --cols needs a whole number from 1 to 65535\n"},
        {{"--cols", "3000", "--rows", "3000"},
         "remote-inspect vt: A terminal of 3000 by 3000 cells is too large; at most 4194304 cells are "
         "allowed.\n"},
        {{"--wide"},
         "remote-inspect vt: unknown option \"--wide\"\nusage: remote-inspect vt [--cols N] [--rows N] "
         "[--json]\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args.front());
        const VtRun run = run_vt("abc", c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, c.output);
    }
}

} // namespace
} // namespace remote::inspect::test
