// The text and JSON views of a screen that remote-inspect vt prints.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vt/Terminal.h"
#include "vt/TerminalDump.h"

namespace remote::vt {
namespace {

TEST(TerminalDump, TextTrimsRowsAndEndsWithTheCursor) {
    Terminal terminal(6, 3);
    terminal.feed("ab  \x1b[31m  \r\n \xc3\xa9\x7f");
    EXPECT_EQ(terminal_line(terminal, 0), "ab");
    EXPECT_EQ(terminal_text(terminal), "ab\n \xc3\xa9\x7f\n\ncursor 3,1\n");
    EXPECT_EQ(terminal_line(terminal, 3), "");
}

TEST(TerminalDump, JsonHasEveryCell) {
    Terminal terminal(3, 2);
    terminal.feed("\x1b[1ma\x1b[0;94m\xe2\x82\xac\r\n\x1b[39m\xf0\x9f\x98\x80");
    const std::string text = terminal_json(terminal);
    EXPECT_EQ(text, R"({"cols":3,"rows":2,"cursor":{"x":1,"y":1},"lines":["a€","😀"],)"
                    R"("cells":[[["a",null,true],["€",12,false],[" ",null,false]],)"
                    R"([["😀",null,false],[" ",null,false],[" ",null,false]]]})");
    // It is one line of valid JSON.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_TRUE(nlohmann::json::accept(text));
}

} // namespace
} // namespace remote::vt
