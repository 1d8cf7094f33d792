// The terminal as an xterm-256color: each family of control sequences against the screens and
// states xterm leaves.

#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ScreenText.h"
#include "vt/Terminal.h"
#include "vt/TerminalPalette.h"

namespace remote::vt {
namespace {

using test::screen_text;

using Case = test::ScreenCase;

// Passes each table to the shared case runner; the prefix goes in ahead of every case's input.
void run_cases(std::span<const Case> cases, std::uint16_t cols, std::uint16_t rows,
               std::string_view prefix = {}) {
    test::run_screen_cases(cases, cols, rows, prefix);
}

// CUP, HVP, CHA and HPA count from 1, while HPR (a) and VPR (e) move relative to the cursor. In
// origin mode, set by ?6h after DECSTBM 2;3, CUP 1;1 lands on the region's top row 1, and row 9
// clamps to its bottom row 2. CUU and CUD stop at the region edge only when they start inside it.
// ESC ( 0 selects DEC line drawing in G0, so l q k become box corners and a line, and ESC ( B
// returns to ASCII. With DECAWM off, the last column is overwritten and x stays 9.
constexpr Case kCursorCases[] = {
    {"CUU", "\x1b[4;5H\x1b[2Ax", "|    x", 5, 1},
    {"CUD", "\x1b[2Bx", "||x", 1, 2},
    {"CUF", "\x1b[3Cx", "   x", 4, 0},
    {"CUB", "abcd\x1b[3Dx", "axcd", 2, 0},
    {"CUP", "\x1b[3;4Hx", "||   x", 4, 2},
    {"HVP", "\x1b[2;2fx", "| x", 2, 1},
    {"CHA", "abc\x1b[2Gx", "axc", 2, 0},
    {"HPA", "abc\x1b[3`x", "abx", 3, 0},
    {"HPR", "\x1b[2ax", "  x", 3, 0},
    {"VPA keeps the column", "ab\x1b[3dx", "ab||  x", 3, 2},
    {"VPR", "\x1b[2ex", "||x", 1, 2},
    {"CNL", "abc\x1b[2Ex", "abc||x", 1, 2},
    {"CPL", "\x1b[4;5H\x1b[2Fx", "|x", 1, 1},
    {"origin mode counts from the region", "\x1b[2;3r\x1b[?6h\x1b[1;1Hx", "|x", 1, 1},
    {"origin mode stays in the region", "\x1b[2;3r\x1b[?6h\x1b[9;1Hx", "||x", 1, 2},
    {"CUU stops at the region top", "\x1b[2;3r\x1b[3;1H\x1b[5Ax", "|x", 1, 1},
    {"CUD stops at the region bottom", "\x1b[2;3r\x1b[2;1H\x1b[5Bx", "||x", 1, 2},
    {"CUD below the region reaches the last row", "\x1b[1;2r\x1b[3;1H\x1b[5Bx", "|||x", 1, 3},
    {"DECSC and DECRC",
     "\x1b[2;3H\x1b"
     "7\x1b[H\x1b"
     "8x",
     "|  x", 3, 1},
    {"CSI s and u", "\x1b[2;3H\x1b[s\x1b[H\x1b[ux", "|  x", 3, 1},
    {"DECRC without DECSC goes home",
     "\x1b[3;3H\x1b"
     "8x",
     "x", 1, 0},
    {"line drawing in G0", "\x1b(0lqk\x1b(Bq", "\u250C\u2500\u2510q", 4, 0},
    {"line drawing in G1 by shift out", "\x1b)0\x0eq\x0fq", "\u2500q", 2, 0},
    {"DECAWM off overwrites the last column", "\x1b[?7l0123456789ab", "012345678b", 9, 0},
    {"DECAWM back on wraps", "\x1b[?7l0123456789\x1b[?7hab", "012345678a|b", 1, 1},
    {"LNM makes LF return", "ab\x1b[20h\ncd", "ab|cd", 2, 1},
};

// The cursor cases run on a 10 by 4 grid.
TEST(TerminalXterm, CursorMovement) {
    run_cases(kCursorCases, 10, 4);
}

// Five rows of five letters with no final CR LF, fed ahead of every scroll case.
constexpr std::string_view kLetters = "aaaaa\r\nbbbbb\r\nccccc\r\nddddd\r\neeeee";

// DECSTBM 2;4 makes rows 1 to 3 the region. A LF on its bottom row scrolls only those rows, so
// "eeeee" below stays. Setting a region also homes the cursor: after SU and SD it reads 0,0,
// though kLetters left it on row 4. A region with top equal to bottom is refused, so the whole
// screen scrolls. DL outside the region does nothing.
constexpr Case kScrollCases[] = {
    {"LF at the region bottom scrolls the region", "\x1b[2;4r\x1b[4;1H\nX", "aaaaa|ccccc|ddddd|X|eeeee", 1,
     3},
    {"IND",
     "\x1b[2;4r\x1b[4;1H\x1b"
     "DX",
     "aaaaa|ccccc|ddddd|X|eeeee", 1, 3},
    {"NEL",
     "\x1b[2;4r\x1b[4;3H\x1b"
     "EX",
     "aaaaa|ccccc|ddddd|X|eeeee", 1, 3},
    {"RI at the region top", "\x1b[2;4r\x1b[2;1H\x1bMX", "aaaaa|X|bbbbb|ccccc|eeeee", 1, 1},
    {"RI on row 0 scrolls down", "\x1b[H\x1bMX", "X|aaaaa|bbbbb|ccccc|ddddd", 1, 0},
    {"SU in a region", "\x1b[2;4r\x1b[2S", "aaaaa|ddddd|||eeeee", 0, 0},
    {"SD in a region", "\x1b[2;4r\x1b[T", "aaaaa||bbbbb|ccccc|eeeee", 0, 0},
    {"SU on the whole screen", "\x1b[H\x1b[2S", "ccccc|ddddd|eeeee", 0, 0},
    {"IL", "\x1b[2;3H\x1b[2L", "aaaaa|||bbbbb|ccccc", 0, 1},
    {"DL", "\x1b[2;3H\x1b[2M", "aaaaa|ddddd|eeeee", 0, 1},
    {"IL inside a region", "\x1b[2;4r\x1b[3;1H\x1b[L", "aaaaa|bbbbb||ccccc|eeeee", 0, 2},
    {"DL outside the region does nothing", "\x1b[2;3r\x1b[5;1H\x1b[M", "aaaaa|bbbbb|ccccc|ddddd|eeeee", 0, 4},
    {"LF below the region does not scroll", "\x1b[1;3r\x1b[5;1H\nX", "aaaaa|bbbbb|ccccc|ddddd|Xeeee", 1, 4},
    {"an empty region is refused", "\x1b[3;3r\x1b[5;1H\n", "bbbbb|ccccc|ddddd|eeeee", 0, 4},
    {"DECSTR resets the region", "\x1b[2;3r\x1b[!p\x1b[5;1H\n", "bbbbb|ccccc|ddddd|eeeee", 0, 4},
};

// The scroll cases run on a 5 by 5 grid, with kLetters fed first.
TEST(TerminalXterm, ScrollRegionsAndLines) {
    run_cases(kScrollCases, 5, 5, kLetters);
}

// ICH pushes cells off the right edge, where they are lost. REP repeats the last printed
// character: x followed by 21 repeats gives 22 x's, which wraps two onto row 1, and REP with
// nothing printed does nothing. TBC 0 clears the stop at column 8, so a tab from column 0 reaches
// 16. TBC 3 clears every stop, so the tab runs to the last column, 19, and the x there leaves x at
// 20.
constexpr Case kEditCases[] = {
    {"ICH", "abcdef\x1b[1;3H\x1b[2@", "ab  cdef", 2, 0},
    {"ICH pushes cells off the edge", "abcdefghijklmnopqrst\x1b[1;3H\x1b[3@", "ab   cdefghijklmnopq", 2, 0},
    {"DCH", "abcdef\x1b[1;2H\x1b[2P", "adef", 1, 0},
    {"ECH", "abcdef\x1b[1;2H\x1b[3X", "a   ef", 1, 0},
    {"REP", "ab\x1b[3b", "abbbb", 5, 0},
    {"REP wraps", "x\x1b[21b", "xxxxxxxxxxxxxxxxxxxx|xx", 2, 1},
    {"REP with nothing printed", "\x1b[3b", "", 0, 0},
    {"IRM inserts", "abc\x1b[4h\x1b[1;2HXY", "aXYbc", 3, 0},
    {"IRM off replaces", "abc\x1b[4h\x1b[4l\x1b[1;2HX", "aXc", 2, 0},
    {"tab stops every 8", "\tx", "        x", 9, 0},
    {"HTS", "\x1b[4G\x1bH\r\tx", "   x", 4, 0},
    {"TBC 0", "\x1b[9G\x1b[g\r\tx", "                x", 17, 0},
    {"TBC 3 leaves the last column", "\x1b[3g\tx", "                   x", 20, 0},
    {"CHT", "\x1b[2Ix", "                x", 17, 0},
    {"CBT", "\x1b[15G\x1b[Zx", "        x", 9, 0},
    {"CBT stops at column 0", "\x1b[15G\x1b[3Zx", "x", 1, 0},
};

// The editing and tab cases run on a 20 by 2 grid.
TEST(TerminalXterm, EditingAndTabs) {
    run_cases(kEditCases, 20, 2);
}

// A wide character that would straddle the edge wraps whole. With autowrap off it is placed in
// columns 8 and 9 instead. Overwriting either half of a wide character blanks the other half. ICH
// at column 0 would push the character in columns 8 and 9 across the edge, so it is dropped whole.
// ECH or DCH on one half removes the whole character. A combining mark with no cell before it on
// the row is dropped.
constexpr Case kWideCases[] = {
    {"wide characters take two cells", "\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87", 4, 0},
    {"emoji take two cells", "\xf0\x9f\x98\x80x", "\xf0\x9f\x98\x80x", 3, 0},
    {"a wide character wraps whole", "012345678\xe4\xb8\xad", "012345678|\xe4\xb8\xad", 2, 1},
    {"a wide character without autowrap", "\x1b[?7l\x1b[1;10H\xe4\xb8\xad", "        \xe4\xb8\xad", 9, 0},
    {"combining marks join the cell before", "e\xcc\x81x", "e\xcc\x81x", 2, 0},
    {"combining marks join a wide character", "\xe4\xb8\xad\xcc\x81", "\xe4\xb8\xad\xcc\x81", 2, 0},
    {"a mark at the start of a row is dropped", "\xcc\x81x", "x", 1, 0},
    {"writing over the second half blanks the first", "\xe4\xb8\xad\xe6\x96\x87\x1b[1;2Hx", " x\xe6\x96\x87",
     2, 0},
    {"writing over the first half blanks the second", "\xe4\xb8\xad\x1b[1;1Hx", "x", 1, 0},
    {"DCH of half a wide character",
     "a\xe4\xb8\xad"
     "b\x1b[1;2H\x1b[P",
     "a b", 1, 0},
    {"ICH pushes a wide character off whole", "12345678\xe4\xb8\xad\x1b[1;1H\x1b[@", " 12345678", 0, 0},
    {"ECH of half a wide character", "\xe4\xb8\xad\x1b[1;2H\x1b[X", "", 1, 0},
};

TEST(TerminalXterm, WideCharactersAndMarks) {
    run_cases(kWideCases, 10, 2);
    // The third argument is the scrollback length; 0 keeps none.
    Terminal terminal(10, 1, 0);
    terminal.feed("\xe4\xb8\xad");
    EXPECT_EQ(terminal.cells(0)[0].width, 2);
    // A wide character takes width 2 in its first cell, and the next cell is marked as its
    // continuation.
    EXPECT_TRUE(terminal.cells(0)[1].is_continuation());
}

// One alternate-screen case: the screen text, cursor column and alternate-screen flag expected
// after the input.
struct ScreenCase {
    const char* name;
    std::string_view input;
    const char* screen;
    std::uint16_t x;
    bool alternate;
};

// 1049 keeps the cursor column on entry, so ALT starts at column 4. On leaving, 1049 restores the
// saved cursor: after CHA 5 on the alternate screen, x is back at 4 on the main one. 47 keeps the
// alternate screen's contents between visits, 1047 clears them on leaving, and 1049 clears them on
// entering. RIS returns to the main screen.
constexpr ScreenCase kScreenCases[] = {
    {"1049 shows a clear alternate screen", "main\x1b[?1049hALT", "    ALT", 7, true},
    {"1049 comes back with the cursor", "main\x1b[?1049hALT\x1b[5G\x1b[?1049l", "main", 4, false},
    {"47 keeps the alternate screen", "main\x1b[?47hALT\x1b[?47l\x1b[?47h", "    ALT", 7, true},
    {"1047 clears it when leaving", "main\x1b[?1047hALT\x1b[?1047l\x1b[?1047h", "", 7, true},
    {"1049 clears it when entering", "\x1b[?47hold\x1b[?47l\x1b[?1049h", "", 3, true},
    {"RIS leaves it",
     "\x1b[?1049hALT\x1b"
     "c",
     "", 0, false},
};

TEST(TerminalXterm, AlternateScreen) {
    for (const ScreenCase& c : kScreenCases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(10, 3, 100);
        terminal.feed(c.input);
        EXPECT_EQ(screen_text(terminal), c.screen);
        EXPECT_EQ(terminal.cursor().x, c.x);
        EXPECT_EQ(terminal.alternate_screen(), c.alternate);
    }
    // The alternate screen has no scrollback.
    Terminal terminal(10, 2, 100);
    // Four lines on two rows scroll twice, and the scrollback stays empty.
    terminal.feed("\x1b[?1049h1\r\n2\r\n3\r\n4");
    EXPECT_EQ(terminal.scrollback_size(), 0u);
}

// mode is a pointer to one bool member of TerminalModes, read back through .* once the input has
// been fed.
struct ModeCase {
    const char* name;
    std::string_view input;
    bool TerminalModes::*mode;
    bool expected;
};

// A plain SM 1, with no "?", does not set DECCKM. One DECSET can list several modes, as in
// ?1;2004h. DECSTR and RIS return modes to their reset values.
constexpr ModeCase kModeCases[] = {
    {"DECCKM", "\x1b[?1h", &TerminalModes::application_cursor, true},
    {"DECCKM off", "\x1b[?1h\x1b[?1l", &TerminalModes::application_cursor, false},
    {"DECKPAM", "\x1b=", &TerminalModes::application_keypad, true},
    {"DECKPNM", "\x1b=\x1b>", &TerminalModes::application_keypad, false},
    {"DECNKM", "\x1b[?66h", &TerminalModes::application_keypad, true},
    {"bracketed paste", "\x1b[?2004h", &TerminalModes::bracketed_paste, true},
    {"several modes at once", "\x1b[?1;2004h", &TerminalModes::bracketed_paste, true},
    {"focus events", "\x1b[?1004h", &TerminalModes::focus_events, true},
    {"SGR mouse", "\x1b[?1006h", &TerminalModes::mouse_sgr, true},
    {"DECTCEM", "\x1b[?25l", &TerminalModes::cursor_visible, false},
    {"DECSTR shows the cursor", "\x1b[?25l\x1b[!p", &TerminalModes::cursor_visible, true},
    {"RIS resets DECCKM",
     "\x1b[?1h\x1b"
     "c",
     &TerminalModes::application_cursor, false},
    {"DECAWM", "\x1b[?7l", &TerminalModes::autowrap, false},
    {"DECOM", "\x1b[?6h", &TerminalModes::origin, true},
    {"IRM", "\x1b[4h", &TerminalModes::insert, true},
    {"a plain SM is not DECSET", "\x1b[1h", &TerminalModes::application_cursor, false},
};

TEST(TerminalXterm, Modes) {
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(10, 2, 0);
        terminal.feed(c.input);
        EXPECT_EQ(terminal.modes().*c.mode, c.expected);
    }
    struct Mouse {
        std::string_view input;
        MouseTracking expected;
    };
    for (const Mouse& c :
         {Mouse{"\x1b[?9h", MouseTracking::Press}, Mouse{"\x1b[?1000h", MouseTracking::PressRelease},
          Mouse{"\x1b[?1002h", MouseTracking::ButtonMotion}, Mouse{"\x1b[?1003h", MouseTracking::AnyMotion},
          Mouse{"\x1b[?1003h\x1b[?1003l", MouseTracking::None}}) {
        // The trace shows the input without its leading ESC byte.
        SCOPED_TRACE(std::string(c.input.substr(1)));
        Terminal terminal(10, 2, 0);
        terminal.feed(c.input);
        EXPECT_EQ(terminal.modes().mouse, c.expected);
    }
    Terminal terminal(10, 2, 0);
    // DECSCUSR, CSI Ps SP q, sets cursor style 4. Style 9 is not taken, so the style stays 4.
    terminal.feed("\x1b[4 q");
    EXPECT_EQ(terminal.modes().cursor_style, 4);
    terminal.feed("\x1b[9 q");
    EXPECT_EQ(terminal.modes().cursor_style, 4);
}

// attrs is the bit mask of attr flags; underline, fg, bg and bold are the values expected in the
// printed cell.
struct PenCase {
    const char* name;
    std::string_view input;
    std::uint8_t attrs;
    UnderlineStyle underline;
    TerminalColor fg;
    TerminalColor bg;
    bool bold;
};

constexpr TerminalColor kDefault = TerminalColor::default_color();
// Sub-parameters choose the underline style: 4:3 gives curly and 4:0 ends the underline, while 21
// gives double. Direct colour takes semicolons or colons, and the colon form may carry a
// colour-space field, even an empty one, before r, g and b. Groups after a complete colour still
// apply. A palette index of 300 is ignored, and 38;5 with no index ends the sequence. 58 and its
// arguments are skipped, so the 1 after them still sets bold.
constexpr PenCase kPenCases[] = {
    {"dim", "\x1b[2m", attr::kDim, UnderlineStyle::None, kDefault, kDefault, false},
    {"italic", "\x1b[3m", attr::kItalic, UnderlineStyle::None, kDefault, kDefault, false},
    {"underline", "\x1b[4m", attr::kUnderline, UnderlineStyle::Single, kDefault, kDefault, false},
    {"curly underline", "\x1b[4:3m", attr::kUnderline, UnderlineStyle::Curly, kDefault, kDefault, false},
    {"double underline", "\x1b[21m", attr::kUnderline, UnderlineStyle::Double, kDefault, kDefault, false},
    {"4:0 ends the underline", "\x1b[4m\x1b[4:0m", 0, UnderlineStyle::None, kDefault, kDefault, false},
    {"blink", "\x1b[5m", attr::kBlink, UnderlineStyle::None, kDefault, kDefault, false},
    {"reverse", "\x1b[7m", attr::kReverse, UnderlineStyle::None, kDefault, kDefault, false},
    {"invisible", "\x1b[8m", attr::kInvisible, UnderlineStyle::None, kDefault, kDefault, false},
    {"strike", "\x1b[9m", attr::kStrike, UnderlineStyle::None, kDefault, kDefault, false},
    {"22 ends bold and dim", "\x1b[1;2;3m\x1b[22m", attr::kItalic, UnderlineStyle::None, kDefault, kDefault,
     false},
    {"the other resets", "\x1b[3;4;5;7;8;9m\x1b[23;24;25;27;28;29m", 0, UnderlineStyle::None, kDefault,
     kDefault, false},
    {"0 resets everything", "\x1b[1;2;4;7;31;42m\x1b[0m", 0, UnderlineStyle::None, kDefault, kDefault, false},
    {"background", "\x1b[41m", 0, UnderlineStyle::None, kDefault, TerminalColor::indexed(1), false},
    {"bright background", "\x1b[107m", 0, UnderlineStyle::None, kDefault, TerminalColor::indexed(15), false},
    {"49 restores the background", "\x1b[41;49m", 0, UnderlineStyle::None, kDefault, kDefault, false},
    {"256-colour background", "\x1b[48;5;200m", 0, UnderlineStyle::None, kDefault,
     TerminalColor::indexed(200), false},
    {"direct colour with semicolons", "\x1b[38;2;1;2;3m", 0, UnderlineStyle::None,
     TerminalColor::rgb(1, 2, 3), kDefault, false},
    {"direct colour with colons", "\x1b[38:2:1:2:3m", 0, UnderlineStyle::None, TerminalColor::rgb(1, 2, 3),
     kDefault, false},
    {"direct colour with a colour space", "\x1b[48:2:0:10:20:30m", 0, UnderlineStyle::None, kDefault,
     TerminalColor::rgb(10, 20, 30), false},
    {"direct colour with an empty colour space", "\x1b[38:2::1:2:3m", 0, UnderlineStyle::None,
     TerminalColor::rgb(1, 2, 3), kDefault, false},
    {"groups after a colour still count", "\x1b[38;2;1;2;3;1m", 0, UnderlineStyle::None,
     TerminalColor::rgb(1, 2, 3), kDefault, true},
    {"groups after an indexed colour", "\x1b[48;5;1;4m", attr::kUnderline, UnderlineStyle::Single, kDefault,
     TerminalColor::indexed(1), false},
    {"palette entry out of range", "\x1b[38;5;300m", 0, UnderlineStyle::None, kDefault, kDefault, false},
    {"an incomplete colour ends the sequence", "\x1b[38;5m", 0, UnderlineStyle::None, kDefault, kDefault,
     false},
    {"underline colour is skipped", "\x1b[58;5;3;1m", 0, UnderlineStyle::None, kDefault, kDefault, true},
};

TEST(TerminalXterm, GraphicRendition) {
    for (const PenCase& c : kPenCases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(10, 2, 0);
        terminal.feed(c.input);
        terminal.feed("x");
        // The cell at 0,0 is the "x" printed with the pen under test.
        const TerminalCell& cell = terminal.cells(0)[0];
        EXPECT_EQ(cell.attrs, c.attrs);
        EXPECT_EQ(cell.underline, c.underline);
        EXPECT_EQ(cell.fg, c.fg);
        EXPECT_EQ(cell.bg, c.bg);
        EXPECT_EQ(cell.bold, c.bold);
    }
}

// The pen is bold, reverse, red on blue when EL erases from column 2. The erased cells take only
// its blue background; the cells before column 2 and row 1 are left alone.
TEST(TerminalXterm, ErasingUsesThePenBackground) {
    Terminal terminal(4, 2, 0);
    terminal.feed("abcd\x1b[1;7;31;44m\x1b[1;3H\x1b[K");
    EXPECT_EQ(terminal.cells(0)[1].ch, U'b');
    TerminalCell expected = TerminalCell::blank();
    expected.bg = TerminalColor::indexed(4);
    EXPECT_EQ(terminal.cells(0)[2], expected);
    EXPECT_EQ(terminal.cells(0)[3], expected);
    EXPECT_EQ(terminal.cells(1)[0], TerminalCell::blank());
}

// DECSC saves the bold red-on-green pen along with position 0,0. After SGR 0 and a move, DECRC
// brings both back, so the x at 0,0 is bold red on green.
TEST(TerminalXterm, SaveAndRestoreKeepThePen) {
    Terminal terminal(10, 2, 0);
    terminal.feed("\x1b[1;31;42m\x1b"
                  "7\x1b[0m\x1b[2;5H\x1b"
                  "8x");
    const TerminalCell& cell = terminal.cells(0)[0];
    EXPECT_TRUE(cell.bold);
    EXPECT_EQ(cell.fg, TerminalColor::indexed(1));
    EXPECT_EQ(cell.bg, TerminalColor::indexed(2));
}

// One query and the exact bytes the terminal should queue in reply; empty means no reply.
struct ReplyCase {
    const char* name;
    std::string_view input;
    std::string_view reply;
};

// DA1 answers a missing parameter or 0, and any other value gets nothing. CPR counts from 1. In
// origin mode it counts from the region top: CUP 2;2 under region 2;3 reports 2;2. With a wrap
// pending at x 10, CPR reports column 10, the last one. Replies to two queries queue in order. OSC
// 52 clipboard queries and writes give no reply.
constexpr ReplyCase kReplyCases[] = {
    {"DA1", "\x1b[c", "\x1b[?62;22c"},
    {"DA1 with 0", "\x1b[0c", "\x1b[?62;22c"},
    {"DA1 with another value", "\x1b[1c", ""},
    {"DA2", "\x1b[>c", "\x1b[>1;10;0c"},
    {"DSR status", "\x1b[5n", "\x1b[0n"},
    {"CPR", "\x1b[3;4H\x1b[6n", "\x1b[3;4R"},
    {"DEC CPR", "\x1b[?6n", "\x1b[?1;1R"},
    {"CPR in origin mode", "\x1b[2;3r\x1b[?6h\x1b[2;2H\x1b[6n", "\x1b[2;2R"},
    {"CPR while a wrap is pending", "0123456789\x1b[6n", "\x1b[1;10R"},
    {"two queries in order", "\x1b[5n\x1b[6n", "\x1b[0n\x1b[1;1R"},
    {"no clipboard access", "\x1b]52;c;?\x07\x1b]52;c;aGk=\x07", ""},
};

TEST(TerminalXterm, Replies) {
    for (const ReplyCase& c : kReplyCases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(10, 4, 0);
        terminal.feed(c.input);
        // has_replies is true exactly when the expected reply is not empty.
        EXPECT_EQ(terminal.has_replies(), !c.reply.empty());
        EXPECT_EQ(terminal.take_replies(), c.reply);
        // take_replies empties the queue, so a second call returns nothing.
        EXPECT_EQ(terminal.take_replies(), "");
    }
}

TEST(TerminalXterm, RepliesAreBoundedUntilTaken) {
    Terminal terminal(10, 4, 0);
    std::string queries;
    // 5000 DA1 queries would queue 5000 nine-byte replies, 45000 bytes in all.
    for (int i = 0; i < 5000; ++i) {
        queries += "\x1b[c";
    }
    terminal.feed(queries);
    const std::string replies = terminal.take_replies();
    constexpr std::string_view kReply = "\x1b[?62;22c";
    EXPECT_LE(replies.size(), Terminal::kMaxReplyBytes);
    // The queue keeps only whole replies up to kMaxReplyBytes, so its size is floor(kMaxReplyBytes
    // / 9) * 9.
    EXPECT_EQ(replies.size(), Terminal::kMaxReplyBytes / kReply.size() * kReply.size()); // whole replies only
    terminal.feed("\x1b[5n");
    // Once the queue has been taken, new replies are queued again.
    EXPECT_EQ(terminal.take_replies(), "\x1b[0n");
}

TEST(TerminalXterm, TitleAndBell) {
    struct TitleCase {
        const char* name;
        std::string input;
        std::string title;
    };
    // OSC 1 sets only the icon name, so the title stays empty. DEL bytes are stripped from titles.
    // Titles are cut to 256 bytes. In the boundary case, 255 x's plus a two-byte character would
    // make 257 bytes, so the whole character goes and 255 bytes remain.
    const TitleCase cases[] = {
        {"OSC 0", "\x1b]0;hello\x07", "hello"},
        {"OSC 2 ended by ST", "\x1b]2;a b\x1b\\", "a b"},
        {"OSC 1 is the icon only", "\x1b]1;icon\x07", ""},
        {"DEL is stripped",
         "\x1b]2;a\x7f"
         "b\x07",
         "ab"},
        {"UTF-8 is kept", "\x1b]2;\xc3\xa9\x07", "\xc3\xa9"},
        {"long titles are cut", "\x1b]2;" + std::string(300, 'x') + "\x07", std::string(256, 'x')},
        {"cut at a character boundary", "\x1b]2;" + std::string(255, 'x') + "\xc3\xa9\x07",
         std::string(255, 'x')},
        {"a later title replaces", "\x1b]2;one\x07\x1b]0;two\x07", "two"},
    };
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(10, 2, 0);
        terminal.feed(c.input);
        EXPECT_EQ(terminal.title(), c.title);
        EXPECT_EQ(screen_text(terminal), "");
        EXPECT_EQ(terminal.bell_count(), 0u); // a BEL ending the string is no bell
    }
    Terminal terminal(10, 2, 0);
    // Each BEL outside a string counts, so two BELs give 2.
    terminal.feed("a\x07\x07");
    EXPECT_EQ(terminal.bell_count(), 2u);
}

TEST(TerminalXterm, Scrollback) {
    // Three rows with five lines of scrollback. Eight lines scroll five off, L0 to L4.
    Terminal terminal(10, 3, 5);
    for (int i = 0; i < 8; ++i) {
        terminal.feed((i == 0 ? "L" : "\r\nL") + std::to_string(i));
    }
    EXPECT_EQ(screen_text(terminal), "L5|L6|L7");
    ASSERT_EQ(terminal.scrollback_size(), 5u);
    const auto text = [&](std::size_t offset) {
        std::string line;
        for (const TerminalCell& cell : terminal.scrollback_line(offset)) {
            line += static_cast<char>(cell.ch);
        }
        return line;
    };
    // Offset 0 is the newest line scrolled off and offset 4 the oldest.
    EXPECT_EQ(text(0), "L4");
    EXPECT_EQ(text(4), "L0");
    EXPECT_TRUE(terminal.scrollback_line(5).empty());
    EXPECT_EQ(terminal.scrollback_line(0).size(), 2u); // stored without trailing blanks
    // One more scroll drops L0 from the full ring, so offset 4 is now L1.
    terminal.feed("\r\nL8");
    EXPECT_EQ(text(0), "L5");
    EXPECT_EQ(text(4), "L1");
    // Scrolling inside a region keeps nothing; ED 3 clears.
    terminal.feed("\x1b[1;2r\x1b[2;1H\n\n");
    EXPECT_EQ(terminal.scrollback_size(), 5u);
    terminal.feed("\x1b[3J");
    EXPECT_EQ(terminal.scrollback_size(), 0u);
}

// The scrollback keeps its lines compactly; what comes back must be the row as it was shown:
// every colour form, attribute, underline style, wide character, mark and coloured blank.
TEST(TerminalXterm, ScrollbackLinesComeBackAsShown) {
    // The rows cover underline styles, palette and direct colours, dim, blink, reverse and
    // invisible, wide characters, stacked combining marks, and blanks coloured by EL, EL 1 and
    // ECH.
    constexpr std::string_view kRows[] = {
        "plain text",
        "\x1b[1;3;4:3;9m\x1b[38;5;200mab\x1b[48;2;1;2;3mcd\x1b[22;2;5;7;8mef\x1b[m gh",
        "\xe4\xb8\xad\xe6\x96\x87x e\xcc\x81\xcc\x82 \x1b[4:5;38:2::9:8:7mu",
        "\x1b[44m\x1b[2Kblue tail\x1b[m",
        "\x1b[41m\x1b[Kred\x1b[m\x1b[3Gx\x1b[1K\x1b[49m\x1b[6X",
        "\x1b[7G\x1b[42m\x1b[Kz\x1b[2D\x1b[m\x1b[K",
        "",
    };
    for (const std::string_view row : kRows) {
        SCOPED_TRACE(row);
        Terminal terminal(12, 2, 3);
        // The row under test is row 1, the last row of this two-row grid.
        terminal.feed("\x1b[2;1H");
        terminal.feed(row);
        const auto shown = terminal.cells(1);
        const std::vector<TerminalCell> before(shown.begin(), shown.end());
        // With the cursor on the last row, the first LF scrolls row 0 away and the second scrolls
        // the test row into scrollback_line(0). Resetting the pen first keeps the new rows plain.
        terminal.feed("\x1b[m\n\n");
        std::vector<TerminalCell> kept(terminal.scrollback_line(0).begin(),
                                       terminal.scrollback_line(0).end());
        ASSERT_LE(kept.size(), before.size());
        // A stored line may be shorter than the row it came from; padding it with default blanks
        // for the comparison means only plain blanks may be dropped. Coloured trailing blanks must
        // still be there.
        kept.resize(before.size(), TerminalCell::blank());
        for (std::size_t col = 0; col < before.size(); ++col) {
            EXPECT_EQ(kept[col], before[col]) << "column " << col;
        }
    }
    // A full ring drops its oldest line for each new one; the lines keep their order.
    Terminal terminal(4, 1, 3);
    // On a one-row grid each CR LF scrolls the current line off. Five scrolls store a, bb, ccc,
    // dddd and e, and a ring of 3 keeps ccc, dddd and e. Offset 0 is the red "e", of size 1;
    // offset 1 is "dddd", of size 4.
    for (const char* line : {"a", "\r\nbb", "\r\nccc", "\r\ndddd", "\r\n\x1b[31me", "\r\nf"}) {
        terminal.feed(line);
    }
    ASSERT_EQ(terminal.scrollback_size(), 3u);
    EXPECT_EQ(terminal.scrollback_line(0).size(), 1u);
    EXPECT_EQ(terminal.scrollback_line(0)[0].fg, TerminalColor::indexed(1));
    EXPECT_EQ(terminal.scrollback_line(1).size(), 4u);
    EXPECT_EQ(terminal.scrollback_line(2).size(), 3u);
}

TEST(TerminalXterm, ScrollbackLengthFromTheEnvironment) {
    struct EnvCase {
        const char* value;
        std::size_t lines;
    };
    // The value is read as a whole decimal number from 0 to 100000. Letters, trailing junk, an
    // empty string, an overflowing number or anything above 100000 falls back to
    // kDefaultScrollback.
    for (const EnvCase& c :
         {EnvCase{"3", 3}, EnvCase{"0", 0}, EnvCase{"abc", Terminal::kDefaultScrollback},
          EnvCase{"12x", Terminal::kDefaultScrollback}, EnvCase{"", Terminal::kDefaultScrollback},
          EnvCase{"99999999999", Terminal::kDefaultScrollback}, EnvCase{"100000", 100000},
          EnvCase{"100001", Terminal::kDefaultScrollback}}) {
        SCOPED_TRACE(c.value);
        // setenv with overwrite 1 replaces the value left by the previous case.
        ASSERT_EQ(setenv("REMOTE_TERMINAL_SCROLLBACK", c.value, 1), 0);
        EXPECT_EQ(Terminal::default_scrollback_lines(), c.lines);
    }
    // With the variable unset, the default applies again.
    ASSERT_EQ(unsetenv("REMOTE_TERMINAL_SCROLLBACK"), 0);
    EXPECT_EQ(Terminal::default_scrollback_lines(), Terminal::kDefaultScrollback);
}

TEST(TerminalXterm, Resize) {
    Terminal terminal(10, 4, 100);
    terminal.feed("a\r\nb\r\nc\r\nd");
    // Shrinking from 4 to 2 rows moves the top rows "a" and "b" into scrollback, and the cursor
    // stays with "d", now on row 1.
    ASSERT_TRUE(terminal.resize(10, 2).has_value());
    EXPECT_EQ(screen_text(terminal), "c|d");
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{1, 1}));
    EXPECT_EQ(terminal.scrollback_size(), 2u);
    // Growing back takes the two lines out of scrollback and puts them above, which restores the
    // screen and empties the scrollback.
    ASSERT_TRUE(terminal.resize(10, 4).has_value());
    EXPECT_EQ(screen_text(terminal), "a|b|c|d");
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{1, 3}));
    EXPECT_EQ(terminal.scrollback_size(), 0u);

    terminal.feed("\x1b[H0123\xe4\xb8\xad"
                  "789");
    // The wide character filled columns 4 and 5. Cutting the width to 5 would split it, so it is
    // dropped whole, and the cursor clamps from x 9 to 4.
    ASSERT_TRUE(terminal.resize(5, 4).has_value());
    EXPECT_EQ(screen_text(terminal), "0123|b|c|d"); // the cut wide character goes whole
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{4, 0}));
    ASSERT_TRUE(terminal.resize(20, 4).has_value());
    // After widening to 20, stops lie every 8 across the new columns: two tabs from 0 reach 16,
    // and the x leaves the cursor at 17.
    terminal.feed("\x1b[H\t\tx");
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{17, 0}));
    // The region is reset: a line feed on the last row scrolls the whole screen.
    terminal.feed("\x1b[1;2r\x1b[4;1H");
    ASSERT_TRUE(terminal.resize(20, 3).has_value());
    // If region 1;2 had survived the resize, the two LFs from row 1 would stop on its bottom row,
    // 1, and not reach row 2.
    terminal.feed("\x1b[2;1H\n\n");
    EXPECT_EQ(terminal.cursor().y, 2);

    // 4096 * 2048 = 8388608 cells is over the 4194304 limit. The refused resize leaves the size as
    // it was.
    const auto refused = terminal.resize(4096, 2048);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "A terminal of 4096 by 2048 cells is too large; at most 4194304 cells are allowed.");
    EXPECT_EQ(terminal.cols(), 20);
    EXPECT_EQ(terminal.rows(), 3);

    Terminal alternate(10, 4, 100);
    alternate.feed("main\x1b[?1049h\x1b[4;1Halt");
    // Resizing on the alternate screen also resizes the main screen: after leaving, row 0 of the
    // main screen is 6 cells wide.
    ASSERT_TRUE(alternate.resize(6, 2).has_value());
    EXPECT_EQ(screen_text(alternate), "|alt");
    alternate.feed("\x1b[?1049l");
    EXPECT_EQ(screen_text(alternate), "main");
    EXPECT_EQ(alternate.cells(0).size(), 6u);
}

TEST(TerminalXterm, PaletteAboveSixteen) {
    struct PaletteCase {
        std::uint8_t index;
        Rgb rgb;
    };
    // Indexes 16 to 231 form a 6x6x6 cube with levels 0, 95, 135, 175, 215 and 255. For 100: 100 -
    // 16 = 84 = 2*36 + 2*6 + 0, which gives (135, 135, 0). Indexes 232 to 255 are greys, 8 + 10 *
    // (i - 232), so 232 gives 8 and 255 gives 238.
    for (const PaletteCase& c :
         {PaletteCase{16, {0, 0, 0}}, PaletteCase{21, {0, 0, 255}}, PaletteCase{100, {135, 135, 0}},
          PaletteCase{196, {255, 0, 0}}, PaletteCase{231, {255, 255, 255}}, PaletteCase{232, {8, 8, 8}},
          PaletteCase{255, {238, 238, 238}}}) {
        SCOPED_TRACE(static_cast<int>(c.index));
        EXPECT_EQ(palette_rgb(c.index), c.rgb);
    }
    // Indexes below 16 return no value.
    EXPECT_FALSE(palette_rgb(15).has_value());
}

} // namespace
} // namespace remote::vt
