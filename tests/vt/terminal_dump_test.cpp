// The text and JSON views of a screen that remote-inspect vt prints.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vt/Terminal.h"
#include "vt/TerminalDump.h"

namespace remote::vt {
namespace {

// The input holds trailing spaces, an SGR sequence, CR LF, a space, a two-byte UTF-8 character and
// DEL. Row text drops trailing blanks, so row 0 is "ab" and not "ab    ". DEL prints nothing, so
// the cursor ends at column 2 of row 1. The text view gives every row, including the empty third
// one, and then a "cursor x,y" line.
TEST(TerminalDump, TextTrimsRowsAndEndsWithTheCursor) {
    Terminal terminal(6, 3);
    terminal.feed("ab  \x1b[31m  \r\n \xc3\xa9\x7f");
    EXPECT_EQ(terminal_line(terminal, 0), "ab");
    EXPECT_EQ(terminal_text(terminal), "ab\n \xc3\xa9\n\ncursor 2,1\n");
    // Row 3 lies past the three-row grid; terminal_line returns an empty string for it.
    EXPECT_EQ(terminal_line(terminal, 3), "");
}

TEST(TerminalDump, JsonHasEveryCell) {
    Terminal terminal(3, 2);
    terminal.feed("\x1b[1ma\x1b[0;94m\xe2\x82\xac\r\n\x1b[39m\xf0\x9f\x98\x80");
    const std::string text = terminal_json(terminal);
    // Each cell reads [text, fg, bold, bg, attributes]. Bright blue 94 becomes palette index
    // 94-90+8 = 12. The cell after the two-cell-wide emoji is its right half, so its text is
    // empty.
    EXPECT_EQ(text, R"({"cols":3,"rows":2,"cursor":{"x":2,"y":1},"lines":["a€","😀"],)"
                    R"("cells":[[["a",null,true,null,[]],["€",12,false,null,[]],[" ",null,false,null,[]]],)"
                    R"([["😀",null,false,null,[]],["",null,false,null,[]],[" ",null,false,null,[]]]],)"
                    R"("title":"","alternate":false})");
    // It is one line of valid JSON.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(TerminalDump, JsonShowsColoursAttributesTitleAndScreen) {
    Terminal terminal(4, 1);
    terminal.feed("\x1b]2;t\x07\x1b[?1049h\x1b[2;3;4;5;7;8;9;38;5;200;48;2;1;171;255mx"
                  "\x1b[0;41me\xcc\x81");
    // 38;5;200 keeps the palette number 200 while the direct-colour background 48;2;1;171;255 is
    // written as a hex string. Group 2 is dim, so bold stays false. OSC 2 sets the title and
    // ?1049h selects the alternate screen.
    const auto json = nlohmann::ordered_json::parse(terminal_json(terminal));
    EXPECT_EQ(
        json["cells"][0][0].dump(),
        R"(["x",200,false,"#01abff",["dim","italic","underline","blink","reverse","invisible","strike"]])");
    // The combining mark joins the "e" in a single cell, and 41 gives background index 1.
    EXPECT_EQ(json["cells"][0][1].dump(), "[\"e\u0301\",null,false,1,[]]");
    EXPECT_EQ(json["lines"][0], "xe\u0301");
    EXPECT_EQ(json["title"], "t");
    EXPECT_EQ(json["alternate"], true);
}

} // namespace
} // namespace remote::vt
