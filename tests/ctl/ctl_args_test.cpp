#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctl/CtlArgs.h"
#include "ctl/CtlCommands.h"

namespace {

using remote::ctl::parse_ctl_args;

// Turns a brace list of literals into the vector of words that run_ctl and parse_ctl_args take.
std::vector<std::string> words(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

TEST(CtlArgs, UsageErrorsExitTwoWithTheUsage) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // The table marks the edges of each check: a window pid must be a positive number followed by
    // a command, --wait must be a finite number from zero up to 86400 seconds (86401 fails), and a
    // document must parse as a JSON object rather than an array.
    const Case cases[] = {
        {"nothing", words({})},
        {"unknown command", words({"fly"})},
        {"window without pid", words({"--window"})},
        {"window not a number", words({"--window", "abc", "list"})},
        {"window zero", words({"--window", "0", "list"})},
        {"window negative", words({"--window", "-5", "list"})},
        {"window only", words({"--window", "12"})},
        {"list with operand", words({"list", "x"})},
        {"list with --json", words({"list", "--json"})},
        {"do without action", words({"do", "r"})},
        {"do argument without equals", words({"do", "r", "a", "text"})},
        {"do argument without name", words({"do", "r", "a", "=x"})},
        {"do wait without seconds", words({"do", "r", "a", "--wait"})},
        {"do wait negative", words({"do", "r", "a", "--wait", "-1"})},
        {"do wait not a number", words({"do", "r", "a", "--wait", "soon"})},
        {"do wait beyond a day", words({"do", "r", "a", "--wait", "86401"})},
        {"do wait not finite", words({"do", "r", "a", "--wait", "inf"})},
        {"document without json", words({"document"})},
        {"document not json", words({"document", "{nope"})},
        {"document not an object", words({"document", "[1]"})},
        {"act too few", words({"act", "id"})},
        {"act too many", words({"act", "id", "set-value", "v", "w"})},
        {"tree unknown option", words({"tree", "--xml"})},
        {"terminal operand", words({"terminal", "now"})},
        {"screenshot without file", words({"screenshot"})},
        {"screenshot two files", words({"screenshot", "a.png", "b.png"})},
        {"poll without request", words({"poll"})},
        {"poll not a request", words({"poll", "soon"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remote::ctl::CtlOutput output;
        // Every case must fail during parsing, so the expected exit is the usage code rather than
        // the one for an absent window.
        EXPECT_EQ(remote::ctl::run_ctl(c.args, output), remote::ctl::kExitUsage);
        EXPECT_NE(output.err.find("usage: remote-ctl"), std::string::npos) << output.err;
        // A usage error writes only to standard error, so a caller capturing standard output gets
        // nothing.
        EXPECT_TRUE(output.out.empty());
    }
}

TEST(CtlArgs, CommandsAreReadWithTheirOptionsAnywhereAfterTheName) {
    // --window comes before the command, while --wait sits between operands and action arguments,
    // so options are taken wherever they appear after the name.
    auto parsed =
        parse_ctl_args(words({"--window", "42", "do", "res", "--wait", "2.5", "act", "text=a=b", "empty="}));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->window, 42);
    EXPECT_EQ(parsed->name, "do");
    EXPECT_EQ(parsed->operands, words({"res", "act"}));
    // A name=value argument splits at its first '=': "text=a=b" keeps "a=b" as the value, and
    // "empty=" gives an empty value rather than an error.
    EXPECT_EQ(parsed->args,
              (std::vector<std::pair<std::string, std::string>>{{"text", "a=b"}, {"empty", ""}}));
    EXPECT_EQ(parsed->wait_seconds, 2.5);

    auto tree = parse_ctl_args(words({"tree", "--json"}));
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->json);
    // After "--", even a word that looks like an option, such as "--json", is kept as an operand
    // instead of setting the json flag.
    auto act = parse_ctl_args(words({"act", "--", "-odd-id", "set-value", "--json"}));
    ASSERT_TRUE(act) << act.error();
    EXPECT_EQ(act->operands, words({"-odd-id", "set-value", "--json"}))
        << "after -- every word is an operand";

    remote::ctl::CtlOutput output;
    // Help is not an error: it exits with the success code and prints the usage on standard
    // output.
    EXPECT_EQ(remote::ctl::run_ctl(words({"--help"}), output), remote::ctl::kExitOk);
    EXPECT_NE(output.out.find("usage: remote-ctl"), std::string::npos);
}

} // namespace

TEST(CtlArgs, AValueOnStandardInputIsBoundedBeforeAnyWindowIsAsked) {
    const std::vector<std::string> args{"act", "remote.field:search", "set-value", "-"};
    // Both sides of the limit are tried: exactly kMaxInputValueBytes bytes, then one byte more.
    for (const std::size_t size : {remote::ctl::kMaxInputValueBytes, remote::ctl::kMaxInputValueBytes + 1}) {
        SCOPED_TRACE(size);
        std::istringstream input(std::string(size, 'x'));
        remote::ctl::CtlOutput output;
        const int status = remote::ctl::run_ctl(args, output, input);
        if (size > remote::ctl::kMaxInputValueBytes) {
            EXPECT_EQ(status, remote::ctl::kExitUsage);
            EXPECT_NE(output.err.find("longer than 65536 bytes"), std::string::npos) << output.err;
        } else {
            // At the limit the value passes the size check. The command then fails for some other
            // reason, since no window runs here, so only the usage code is ruled out.
            EXPECT_NE(status, remote::ctl::kExitUsage) << output.err;
        }
    }
}
