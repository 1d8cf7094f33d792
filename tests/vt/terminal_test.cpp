// The terminal emulator: bytes in, grid, cursor and pen out.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ScreenText.h"
#include "vt/Terminal.h"
#include "vt/TerminalDump.h"

namespace remote::vt {
namespace {

using namespace std::string_view_literals;

// Draws the grid as the case tables expect it: rows joined by '|'. In those tables trailing empty
// rows are left out, while leading empty rows stay, as in "||| b".
std::string screen(const Terminal& terminal) {
    return test::screen_text(terminal);
}

using Case = test::ScreenCase;

// The Erase test below reads the case fields one by one: name, input, the expected screen, then
// cursor x and y. The optional prefix is text that all cases in a table share.
void run_cases(std::span<const Case> cases, std::uint16_t cols, std::uint16_t rows,
               std::string_view prefix = {}) {
    test::run_screen_cases(cases, cols, rows, prefix);
}

// A 10 by 4 terminal shows wrapping and scrolling with short inputs.
constexpr Case kSmallCases[] = {
    {"text then CR LF", "abc\r\n", "abc", 0, 1},
    {"LF keeps the column", "ab\ncd", "ab|  cd", 4, 1},
    {"VT and FF feed lines", "a\vb\fc", "a| b|  c", 3, 2},
    {"full row leaves pending wrap", "0123456789", "0123456789", 10, 0},
    {"next character wraps", "0123456789a", "0123456789|a", 1, 1},
    {"full row then CR LF adds no empty line", "0123456789\r\nx", "0123456789|x", 1, 1},
    {"line feeds on the last row scroll", "1\r\n2\r\n3\r\n4\r\n5", "2|3|4|5", 1, 3},
    {"wrapping on the last row scrolls", "1\r\n2\r\n3\r\n0123456789x", "2|3|0123456789|x", 1, 3},
    {"many scrolls", "a\n\n\n\n\n\n\n\n\nb", "||| b", 2, 3},
    {"BS", "ab\bc", "ac", 2, 0},
    {"BS stops at column 0", "\b\bx", "x", 1, 0},
    {"BS from pending wrap", "0123456789\bx", "01234567x9", 9, 0},
    {"CR", "abc\rx", "xbc", 1, 0},
    {"HT", "a\tb", "a       b", 9, 0},
    {"HT stops at last column", "012345678\t\tx", "012345678x", 10, 0},
    {"other controls ignored",
     "a\a\x0e\x0f\x00"sv
     "b",
     "ab", 2, 0},
    {"C1 controls ignored",
     "a\xc2\x85\x84"
     "b",
     "ab", 2, 0},
    {"DEL is dropped", "a\x7f", "a", 1, 0},
    {"UTF-8 with an emoji two cells wide", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
     "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 4, 0},
    {"invalid UTF-8 shows U+FFFD", "\xff", "\xef\xbf\xbd", 1, 0},
    {"cursor up stops at row 0", "\n\n\x1b[5Ax", "x", 1, 0},
    {"cursor down stops at the last row", "\x1b[9Bx", "|||x", 1, 3},
    {"cursor forward 0 moves one", "\x1b[0Cx", " x", 2, 0},
    {"cursor forward stops at last column", "\x1b[99Cx", "         x", 10, 0},
    {"cursor back", "abc\x1b[2Dx", "axc", 2, 0},
    {"cursor back from pending wrap", "0123456789\x1b[Dx", "01234567x9", 9, 0},
    {"cursor to column", "abc\x1b[2Gx", "axc", 2, 0},
    {"cursor to column clamps", "\x1b[50Gx", "         x", 10, 0},
    {"cursor position", "\x1b[2;3Hx", "|  x", 3, 1},
    {"cursor position with f", "\x1b[2;3fx", "|  x", 3, 1},
    {"cursor position home", "abc\x1b[Hx", "xbc", 1, 0},
    {"cursor position clamps", "\x1b[999;999H", "", 9, 3},
    {"cursor position zero is one", "\x1b[0;0Hx", "x", 1, 0},
    {"cursor position row only", "\x1b[3Hx", "||x", 1, 2},
    {"cursor position column only", "\x1b[;4Hx", "   x", 4, 0},
    {"unknown private sequence does nothing", "\x1b[?2;2Hx", "x", 1, 0},
    {"overflowed sequence acts on kept groups",
     "\x1b[2;3;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1Hx", "|  x", 3, 1},
    {"CNL CPL CHT CBT", "ab\x1b[E\x1b[F\x1b[I\x1b[3Z", "ab", 0, 0},
    {"unknown finals do nothing", "ab\x1b[3y\x1b[=5~", "ab", 2, 0},
    {"RIS clears the screen",
     "ab\x1b"
     "c",
     "", 0, 0},
    {"window title is not shown",
     "\x1b]0;title\x07"
     "ab",
     "ab", 2, 0},
    {"device-control string does nothing", "\x1bP1$qm\x1b\\ab", "ab", 2, 0},
};

// When a 10-column row fills, the cursor reads x 10, one past the last column, and this pending
// wrap takes effect only when the next character prints. CR LF from pending wrap therefore adds no
// empty line. BS from pending wrap moves to column 8, so "0123456789\bx" puts x over the 8. Tab
// stops lie every 8 columns and stop at the last column. A CUP with more groups than are kept
// still acts on its first two groups, 2 and 3.
TEST(Terminal, PrintMoveAndControl) {
    run_cases(kSmallCases, 10, 4);
}

// Every erase case starts from this full 4 by 4 grid. It has no final CR LF, so before each case
// the cursor sits in pending wrap at x 4 of row 3.
constexpr std::string_view kFull = "aaaa\r\nbbbb\r\ncccc\r\ndddd";

// Erasing on a 4 by 4 screen full of letters, cursor placed with CUP first.
constexpr Case kEraseCases[] = {
    {"ED 0 erases from the cursor to the end", "\x1b[2;2H\x1b[J", "aaaa|b", 1, 1},
    {"ED without parameter", "\x1b[2;2H\x1b[0J", "aaaa|b", 1, 1},
    {"ED 1 erases from the start to the cursor", "\x1b[2;2H\x1b[1J", "|  bb|cccc|dddd", 1, 1},
    {"ED 2 erases everything, cursor stays", "\x1b[2;2H\x1b[2J", "", 1, 1},
    {"ED 3 erases only the scrollback", "\x1b[3;3H\x1b[3J", "aaaa|bbbb|cccc|dddd", 2, 2},
    {"selective ED 2", "\x1b[?2J", "", 3, 3},
    {"EL 0", "\x1b[3;3H\x1b[K", "aaaa|bbbb|cc|dddd", 2, 2},
    {"EL 1 erases from the start to the cursor", "\x1b[3;3H\x1b[1K", "aaaa|bbbb|   c|dddd", 2, 2},
    {"EL 2 erases the whole row", "\x1b[3;3H\x1b[2K", "aaaa|bbbb||dddd", 2, 2},
    {"pending wrap erases the last column", "\x1b[1;4Hx\x1b[K\x1b[J", "aaa", 3, 0},
};

// ED 3 clears only the scrollback and leaves the grid as it was. Erasing while a wrap is pending
// clears the wrap: the cursor then reads x 3, not 4, as the selective ED 2 and last-column cases
// show.
TEST(Terminal, Erase) {
    for (const Case& c : kEraseCases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(4, 4);
        // The grid goes in as a separate feed, so each case's input starts from the pending-wrap
        // state that kFull leaves.
        terminal.feed(kFull);
        terminal.feed(c.input);
        EXPECT_EQ(screen(terminal), c.screen);
        EXPECT_EQ(terminal.cursor(), (TerminalCursor{c.x, c.y}));
    }
}

// The pen is bold green when the erase and the scroll happen, yet the cells they leave must equal
// TerminalCell::blank(). Only the pen's background is carried into erased cells, and here that
// background is the default.
TEST(Terminal, ErasedAndScrolledCellsAreBlankWhateverThePen) {
    Terminal terminal(4, 2);
    // Trace: "abcd" and "efgh" fill both rows in bold green. CUP 2;2 and EL blank "fgh". LF on the
    // last row scrolls, so the "e" row moves up to row 0 and row 1 is new.
    terminal.feed("\x1b[1;32mabcd\r\nefgh\x1b[2;2H\x1b[K\n");
    TerminalCell e = TerminalCell::blank();
    e.ch = U'e';
    e.fg = TerminalColor::indexed(2);
    e.bold = true;
    EXPECT_EQ(terminal.cells(0)[0], e);
    for (std::size_t x = 1; x < 4; ++x) {
        EXPECT_EQ(terminal.cells(0)[x], TerminalCell::blank());
    }
    for (const TerminalCell& cell : terminal.cells(1)) {
        EXPECT_EQ(cell, TerminalCell::blank());
    }
    // ED 2 also leaves default blanks in every row, while the pen is still bold green.
    terminal.feed("\x1b[2J");
    for (std::size_t row = 0; row < 2; ++row) {
        for (const TerminalCell& cell : terminal.cells(row)) {
            EXPECT_EQ(cell, TerminalCell::blank());
        }
    }
}

// One SGR case. The input sets the pen, fg and bold are the pen state expected afterwards, and the
// next printed cell must carry the same values.
struct PenCase {
    const char* name;
    std::string_view input;
    TerminalColor fg;
    bool bold;
};

constexpr TerminalColor kDefault = TerminalColor::default_color();
// Some groups take no effect: a trailing empty group counts as 0 and resets the pen. A lone 38 has
// no colour after it, and 29, 89 and 98 fall just outside the colour ranges, so none of these
// changes fg. Groups apply left to right, so in 31;1;0;32 the 0 undoes red and bold before 32 sets
// green. A private marker, as in "?1m", makes the sequence something other than SGR.
constexpr PenCase kPenCases[] = {
    {"bold and red", "\x1b[1;31m", TerminalColor::indexed(1), true},
    {"22 clears bold, keeps colour", "\x1b[1;31m\x1b[22m", TerminalColor::indexed(1), false},
    {"39 restores colour, keeps bold", "\x1b[1;31m\x1b[39m", kDefault, true},
    {"CSI m resets", "\x1b[1;31m\x1b[m", kDefault, false},
    {"0 resets", "\x1b[1;31m\x1b[0m", kDefault, false},
    {"empty group resets", "\x1b[1;31;m", kDefault, false},
    {"groups act in order", "\x1b[31;1;0;32m", TerminalColor::indexed(2), false},
    {"38;5;n selects a palette entry", "\x1b[38;5;32m", TerminalColor::indexed(32), false},
    {"38:5:n selects a palette entry", "\x1b[31m\x1b[38:5:32m", TerminalColor::indexed(32), false},
    {"sub-parameters after 1", "\x1b[1:3m", kDefault, true},
    {"background leaves the foreground", "\x1b[31m\x1b[41m", TerminalColor::indexed(1), false},
    {"other attributes leave colour and bold", "\x1b[2;3;4;5;7;8;9;21;23;48;100;107m", kDefault, false},
    {"normal colours", "\x1b[37m", TerminalColor::indexed(7), false},
    {"bright colours", "\x1b[90m", TerminalColor::indexed(8), false},
    {"brightest", "\x1b[97m", TerminalColor::indexed(15), false},
    {"just outside the ranges", "\x1b[29;38;89;98m", kDefault, false},
    {"a private marker is not SGR", "\x1b[?1m", kDefault, false},
};

// Each case uses a fresh terminal. The test checks the pen right after the input, then prints "x"
// to check that the cell at 0,0 takes the same pen.
TEST(Terminal, SelectGraphicRendition) {
    for (const PenCase& c : kPenCases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(10, 2);
        terminal.feed(c.input);
        EXPECT_EQ(terminal.pen_fg(), c.fg);
        EXPECT_EQ(terminal.pen_bold(), c.bold);
        terminal.feed("x");
        EXPECT_EQ(terminal.cells(0)[0].ch, U'x');
        EXPECT_EQ(terminal.cells(0)[0].fg, c.fg);
        EXPECT_EQ(terminal.cells(0)[0].bold, c.bold);
    }
}

TEST(Terminal, FreshTerminal) {
    Terminal terminal(80, 24);
    EXPECT_EQ(terminal.cols(), 80);
    EXPECT_EQ(terminal.rows(), 24);
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{0, 0}));
    EXPECT_EQ(terminal.pen_fg(), kDefault);
    EXPECT_FALSE(terminal.pen_bold());
    for (std::size_t row = 0; row < 24; ++row) {
        ASSERT_EQ(terminal.cells(row).size(), 80u);
        for (const TerminalCell& cell : terminal.cells(row)) {
            EXPECT_EQ(cell, TerminalCell::blank());
        }
    }
    // Asking for a row past the grid gives an empty span, not a failure.
    EXPECT_TRUE(terminal.cells(24).empty());
}

// A 0 by 0 request is clamped to 1 by 1. Every character overwrites the single cell, and every
// move clamps to it. After the final "e" prints, the cursor reads {1,0}: a pending wrap on a
// one-column row.
TEST(Terminal, ZeroSizeIsOneCell) {
    Terminal terminal(0, 0);
    EXPECT_EQ(terminal.cols(), 1);
    EXPECT_EQ(terminal.rows(), 1);
    terminal.feed("ab\tc\x1b[5;5H\x1b[3Cd\n\x1b[9Be");
    EXPECT_EQ(screen(terminal), "e");
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{1, 0}));
}

TEST(Terminal, CreateRefusesHugeGrids) {
    // The limit is 2048*2048 = 4194304 cells. 2048 by 2049 is 4196352, which is over it, and the
    // error message gives both the size asked for and the limit.
    EXPECT_TRUE(Terminal::create(2048, 2048).has_value());
    const auto too_big = Terminal::create(2048, 2049);
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(too_big.error(),
              "A terminal of 2048 by 2049 cells is too large; at most 4194304 cells are allowed.");
    EXPECT_FALSE(Terminal::create(65535, 65535).has_value());
}

// The edge cases an 80 by 24 session meets.
TEST(Terminal, FullSizeSession) {
    // Eighty characters leave a pending wrap at x 80 with row 1 still empty. The next character
    // wraps it to row 1 and leaves the cursor at x 1.
    Terminal terminal(80, 24);
    terminal.feed(std::string(80, 'x'));
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{80, 0}));
    EXPECT_EQ(terminal_line(terminal, 1), "");
    terminal.feed("y");
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{1, 1}));
    EXPECT_EQ(terminal_line(terminal, 1), "y");

    // Tab start and end columns, both counted from 0.
    struct Tab {
        std::uint16_t from;
        std::uint16_t to;
    };
    // Stops lie at multiples of 8. From 77 there is no stop before the edge, so the tab ends at
    // the last column, 79, and from 79 it stays put.
    for (const Tab tab : {Tab{0, 8}, Tab{7, 8}, Tab{8, 16}, Tab{77, 79}, Tab{79, 79}}) {
        SCOPED_TRACE("tab from " + std::to_string(tab.from));
        // CHA counts columns from 1, hence from + 1.
        terminal.feed("\x1b[" + std::to_string(tab.from + 1) + "G\t");
        EXPECT_EQ(terminal.cursor().x, tab.to);
    }
    // Printing z in the last column leaves a pending wrap. The tab does not wrap: it leaves x at
    // 79.
    terminal.feed("\x1b[80Gz\t");
    EXPECT_EQ(terminal.cursor().x, 79);

    terminal.feed("\x1b[H\x1b[2Jtop");
    for (int i = 0; i < 24; ++i) {
        terminal.feed("\n");
    }
    // The cursor reached row 23 after 23 line feeds; the 24th scrolled "top" away.
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{3, 23}));
    for (std::size_t row = 0; row < 24; ++row) {
        EXPECT_EQ(terminal_line(terminal, row), "") << "row " << row;
    }
    // Out-of-range CUP values clamp to the last column and the last row.
    terminal.feed("\x1b[999;999H");
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{79, 23}));
}

// A mixed sample split at every position gives the same screen as one feed.
TEST(Terminal, ChunkBoundariesCarryNoMeaning) {
    // The sample mixes multi-byte UTF-8, SGR, an OSC title ended by BEL, DEC modes, CUP, an
    // invalid byte, EL, a DCS string ended by ST, a charset designation, C1 bytes, wrapping, tabs
    // and scrolling. A split can land inside any of these.
    constexpr std::string_view kSample =
        "h\xc3\xa9llo \x1b[1;31mw\xc3\xb6rld\x1b[0m\r\n\xe2\x82\xac\xf0\x9f\x98\x80\x1b]0;t\xc3\xa9\x07"
        "\x1b[?25l\x1b[2;3Hx\xff\x1b[K\x1bP1q\x7f\x1b\\\x1b(B\x9b\xc2\x9c\x1b[92mwrap around the edge\t"
        "\x1b[1;1H\x1b[2Ktab\tx\n\n\n\n\nscrolled\x1b[3D\x1b[K\x1b[1m!";
    Terminal whole(12, 5);
    whole.feed(kSample);
    const std::string expected = terminal_json(whole);
    // Split points run from 0 to size inclusive, so an empty first or second feed is tested as
    // well.
    for (std::size_t split = 0; split <= kSample.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        Terminal terminal(12, 5);
        terminal.feed(kSample.substr(0, split));
        terminal.feed(kSample.substr(split));
        EXPECT_EQ(terminal_json(terminal), expected);
        // The JSON view has no pen, so the pen is compared separately. Any pen change lost at a
        // split would show up here.
        EXPECT_EQ(terminal.pen_bold(), whole.pen_bold());
        EXPECT_EQ(terminal.pen_fg(), whole.pen_fg());
    }
    // A third run feeds one byte at a time, so every sequence is cut at every point at once.
    Terminal bytewise(12, 5);
    for (char c : kSample) {
        bytewise.feed(std::string_view(&c, 1));
    }
    EXPECT_EQ(terminal_json(bytewise), expected);
}

TEST(Terminal, SplitCharacterPrintsOnce) {
    Terminal terminal(10, 2);
    // Only two bytes of a three-byte character arrive, so nothing prints and the cursor stays at
    // 0,0.
    terminal.feed("\xe2\x82");
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{0, 0}));
    // The last byte completes the character, which prints once in cell 0 and moves the cursor one
    // column.
    terminal.feed("\xac");
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{1, 0}));
    EXPECT_EQ(terminal.cells(0)[0].ch, U'\u20AC');
}

} // namespace
} // namespace remote::vt
