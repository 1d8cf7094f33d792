// Selecting terminal text with the pointer: cells, words and lines, wide characters, the
// scrollback, and what output does to a selection.

#include <gtest/gtest.h>

#include <string>

#include "vt/TerminalSelection.h"

namespace remote::vt {
namespace {

/// A hit on screen row `row` of `terminal`.
SelectionHit on_screen(const Terminal& terminal, std::int64_t row, std::uint32_t cell,
                       bool right_half = false) {
    return {static_cast<std::int64_t>(terminal.screen_top_line()) + row, cell, right_half};
}

std::string select(const Terminal& terminal, SelectionUnit unit, SelectionHit from, SelectionHit to) {
    TerminalSelection selection;
    selection.start(terminal, from, unit);
    selection.extend(terminal, to);
    return selection.text(terminal);
}

TEST(Selection, WordsAndLinesAroundThePointer) {
    Terminal terminal(40, 4, 0);
    // "日本" is two wide characters: four cells starting at column 10.
    terminal.feed("$ cat /etc/host.conf  a==b \xE6\x97\xA5\xE6\x9C\xAC!\r\n");
    terminal.feed("second line e\xCC\x81t\xC3\xA9 ");
    const struct {
        const char* name;
        std::uint32_t row;
        std::uint32_t cell;
        const char* word;
    } kCases[] = {
        {"a path selects whole", 0, 9, "/etc/host.conf"},
        {"from its first character", 0, 6, "/etc/host.conf"},
        {"the prompt's sign alone", 0, 0, "$"},
        {"a run of one punctuation", 0, 24, "=="},
        {"letters around punctuation stop at it", 0, 22, "a"},
        {"a run of blanks", 0, 21, "  "},
        {"a wide word from its first cell", 0, 27, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"a wide word from a second cell", 0, 30, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"a combining mark stays on its letter", 1, 13, "e\xCC\x81t\xC3\xA9"},
        {"past the text: the blank rest of the line", 1, 30, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto hit = on_screen(terminal, c.row, c.cell);
        EXPECT_EQ(select(terminal, SelectionUnit::Word, hit, hit), c.word);
    }
    // Dragging after a double click grows by whole words, either way.
    EXPECT_EQ(select(terminal, SelectionUnit::Word, on_screen(terminal, 0, 9), on_screen(terminal, 0, 22)),
              "/etc/host.conf  a");
    EXPECT_EQ(select(terminal, SelectionUnit::Word, on_screen(terminal, 0, 9), on_screen(terminal, 0, 3)),
              "cat /etc/host.conf");
    // A triple click takes the line, without the blanks after it; the drag adds whole lines.
    const auto line = on_screen(terminal, 1, 3);
    EXPECT_EQ(select(terminal, SelectionUnit::Line, line, line), "second line e\xCC\x81t\xC3\xA9");
    EXPECT_EQ(select(terminal, SelectionUnit::Line, line, on_screen(terminal, 0, 39)),
              "$ cat /etc/host.conf  a==b \xE6\x97\xA5\xE6\x9C\xAC!\nsecond line e\xCC\x81t\xC3\xA9");
}

TEST(Selection, DragsBetweenCellBoundaries) {
    Terminal terminal(20, 3, 0);
    terminal.feed("ab\xE6\x97\xA5"
                  "cd  \r\n  indented");
    const struct {
        const char* name;
        SelectionHit from;
        SelectionHit to;
        const char* text;
    } kCases[] = {
        {"a click selects nothing", on_screen(terminal, 0, 1), on_screen(terminal, 0, 1), ""},
        {"within one cell's halves", on_screen(terminal, 0, 1), on_screen(terminal, 0, 1, true), "b"},
        {"backwards", on_screen(terminal, 0, 5, true), on_screen(terminal, 0, 1, true),
         "\xE6\x97\xA5"
         "cd"},
        {"into the first half of a wide character takes it whole", on_screen(terminal, 0, 0),
         on_screen(terminal, 0, 2, true), "ab\xE6\x97\xA5"},
        {"from its second half too", on_screen(terminal, 0, 3), on_screen(terminal, 0, 4, true),
         "\xE6\x97\xA5"
         "c"},
        {"spaces the program wrote mid-line stay", on_screen(terminal, 0, 5), on_screen(terminal, 0, 7),
         "d "},
        {"across lines, the screen's blanks left out", on_screen(terminal, 0, 4), on_screen(terminal, 1, 4),
         "cd\n  in"},
        {"to the very end", on_screen(terminal, 1, 0), on_screen(terminal, 2, 19, true), "  indented\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select(terminal, SelectionUnit::Cell, c.from, c.to), c.text);
    }
}

TEST(Selection, HoldsOnToScrolledTextAndDropsChangedText) {
    Terminal terminal(20, 3, 5);
    terminal.feed("one\r\ntwo\r\nthree");
    TerminalSelection selection;
    selection.start(terminal, on_screen(terminal, 1, 0), SelectionUnit::Cell);
    selection.extend(terminal, on_screen(terminal, 2, 2, true));
    ASSERT_EQ(selection.text(terminal), "two\nthr");

    // Output that scrolls the lines into the scrollback keeps the selection on them.
    terminal.feed("\r\nfour\r\nfive");
    EXPECT_FALSE(selection.follow(terminal));
    EXPECT_EQ(selection.text(terminal), "two\nthr");
    ASSERT_TRUE(selection.range());
    EXPECT_LT(selection.range()->start_line, static_cast<std::int64_t>(terminal.screen_top_line()))
        << "the first line is in the scrollback now";
    // A selection can also start there: the drag runs from the scrollback onto the screen.
    TerminalSelection across;
    across.start(terminal, on_screen(terminal, -2, 0), SelectionUnit::Line);
    across.extend(terminal, on_screen(terminal, 1, 0));
    EXPECT_EQ(across.text(terminal), "one\ntwo\nthree\nfour");

    // Output elsewhere on the screen keeps it; a program rewriting the same text keeps it.
    terminal.feed("\x1b[3;1Hfive!");
    EXPECT_FALSE(selection.follow(terminal));
    // Writing over a selected cell drops it (here "three", now on the screen's first row).
    Terminal changed = terminal;
    TerminalSelection on_changed = across;
    changed.feed("\x1b[1;1HTHREE");
    EXPECT_TRUE(on_changed.follow(changed));
    EXPECT_FALSE(on_changed.range());
    EXPECT_EQ(on_changed.text(changed), "");

    // Erasing the scrollback takes the lines away.
    Terminal erased = terminal;
    TerminalSelection on_erased = selection;
    erased.feed("\x1b[3J");
    EXPECT_TRUE(on_erased.follow(erased));

    // So does scrolling them past the scrollback's five lines.
    Terminal flooded = terminal;
    TerminalSelection on_flooded = selection;
    flooded.feed("\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6");
    EXPECT_TRUE(on_flooded.follow(flooded));

    // The other screen and a new width drop it too.
    Terminal alternate = terminal;
    TerminalSelection on_alternate = selection;
    alternate.feed("\x1b[?1049h");
    EXPECT_TRUE(on_alternate.follow(alternate));
    Terminal narrower = terminal;
    TerminalSelection on_narrower = selection;
    ASSERT_TRUE(narrower.resize(10, 3).has_value());
    EXPECT_TRUE(on_narrower.follow(narrower));

    // A taller window brings scrollback lines back onto the screen; their numbers stay.
    Terminal taller = terminal;
    TerminalSelection on_taller = selection;
    ASSERT_TRUE(taller.resize(20, 6).has_value());
    EXPECT_FALSE(on_taller.follow(taller));
    EXPECT_EQ(on_taller.text(taller), "two\nthr");
}

TEST(Selection, ColumnsOnEachLineForPainting) {
    Terminal terminal(10, 3, 0);
    terminal.feed("abcdefghij\r\nklmnopqrst\r\nuvwxyz");
    TerminalSelection selection;
    selection.start(terminal, on_screen(terminal, 0, 7), SelectionUnit::Cell);
    selection.extend(terminal, on_screen(terminal, 2, 2));
    using Span = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(selection.columns_on(-1, 10), Span());
    EXPECT_EQ(selection.columns_on(0, 10), (Span{{7, 10}}));
    EXPECT_EQ(selection.columns_on(1, 10), (Span{{0, 10}}));
    EXPECT_EQ(selection.columns_on(2, 10), (Span{{0, 2}}));
    EXPECT_EQ(selection.columns_on(3, 10), Span());
    selection.clear();
    EXPECT_EQ(selection.columns_on(1, 10), Span());
}

} // namespace
} // namespace remote::vt
