// Our terminal against libvterm, a second implementation used only as a black box: random
// streams of the sequences both support, from fixed seeds, and the recorded output of real
// programs (vim, less, man, top, tmux, a curses program) must leave the same screen. Dim and
// invisible are not compared (libvterm 0.1.4 lacks them).
//
// Left out of the streams, because libvterm 0.1.4 differs from xterm or lacks them: dim,
// invisible and blink, insert mode (it inserts one cell for a wide character), the colours
// and attributes of blank cells other than the background (its erase keeps the whole pen), REP, ED 3,
// scrollback, titles, replies, and characters whose width its tables give differently from current Unicode
// (only CJK ideographs and one combining mark are used), and CSI s and u (libvterm reads CSI s as setting
// margins), the alternate screen (it shares one saved cursor between the screens, xterm keeps one each),
// character sets (its DECRC keeps the current one), DECRC before any DECSC (every stream saves first), and
// the colours of the second cell of a wide character, which shows nothing.

#include <gtest/gtest.h>

#include <vterm.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vt/Terminal.h"
#include "vt/TerminalDump.h"

namespace remote::vt {
namespace {

constexpr int kCols = 12;
constexpr int kRows = 6;
constexpr int kTokensPerStream = 60;
constexpr int kStreamsPerFamily = 300;

struct VTermDeleter {
    void operator()(VTerm* vt) const { vterm_free(vt); }
};

// Joins pieces by appending (GCC 12 at -O3 warns falsely about adding literals to temporary
// strings).
void append_piece(std::string& out, std::string_view piece) {
    out.append(piece);
}
void append_piece(std::string& out, char piece) {
    out.push_back(piece);
}
template <class... Pieces> std::string cat(const Pieces&... pieces) {
    std::string out;
    (append_piece(out, pieces), ...);
    return out;
}

// A random token of the shared vocabulary.
class Tokens {
  public:
    explicit Tokens(std::uint32_t seed, bool editing, bool sgr)
        : m_random(seed), m_editing(editing), m_sgr(sgr) {}

    std::string next() {
        switch (pick(m_sgr ? 9 : 8)) {
        case 0:
        case 1:
            return text();
        case 2:
            return control();
        case 3:
            return motion();
        case 4:
            return m_editing ? editing() : motion();
        case 5:
            return region_or_mode();
        case 6:
            return erase();
        case 7:
            return escape();
        default:
            return sgr();
        }
    }

  private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    std::string param(int max) { return std::to_string(pick(max + 1)); }

    std::string text() {
        static const char* const kPieces[] = {
            "a", "bc", "xyz", "Hello", "0123456789AB", "\xe4\xb8\xad", "\xe6\x96\x87", "e\xcc\x81", "~", "q"};
        // Where characters are inserted and deleted, no wide ones: libvterm keeps half of a wide
        // character pushed to the last column.
        const int piece = pick(m_editing ? 8 : 10);
        std::string out = kPieces[piece == 5 || piece == 6 ? piece + 3 : piece];
        if (pick(2) == 0) {
            out += kPieces[pick(m_editing ? 5 : 10)];
        }
        // A wrap left pending in the last column is dropped by xterm on every control and
        // sequence, kept by libvterm through most: text ends with a move to a column.
        return cat(out, "\x1b[", param(kCols), "G");
    }
    std::string control() {
        static const char* const kControls[] = {"\r", "\n", "\b", "\r\t", "\r\n", "\x0b", "\x0c"};
        return kControls[pick(7)];
    }
    std::string motion() {
        // Vertical moves stop at the margins of the scroll region in xterm, not in libvterm: the
        // families with regions leave them out.
        static const char kFinals[] = {'G', 'd', '`', 'H', 'f', 'I', 'Z', 'C', 'D', 'A', 'B', 'E', 'F'};
        const char final_byte = kFinals[pick(m_editing ? 9 : sizeof kFinals)];
        if (final_byte == 'H' || final_byte == 'f') {
            return cat("\x1b[", param(kRows + 1), ";", param(kCols + 1), final_byte);
        }
        // Tabs start from column 0: with a wrap pending at the last column xterm drops the wrap
        // and libvterm keeps it.
        const std::string lead = final_byte == 'I' ? "\r" : "";
        return cat(lead, "\x1b[", pick(3) == 0 ? std::string() : param(kCols + 2), final_byte);
    }
    std::string editing() {
        static const char kFinals[] = {'L', 'M', '@', 'P', 'X', 'S', 'T'};
        const char final_byte = kFinals[pick(sizeof kFinals)];
        // xterm returns the carriage on IL and DL, libvterm does not: start them at column 0.
        // Character edits start from a column (libvterm ignores a pending wrap differently).
        // libvterm edits no characters outside the scroll region, xterm does: character edits
        // drop the region first (keeping the cursor).
        std::string lead;
        if (final_byte == 'L' || final_byte == 'M') {
            lead = "\r";
        } else if (final_byte != 'S' && final_byte != 'T') {
            lead = cat("\x1b"
                       "7\x1b[r\x1b"
                       "8\x1b[",
                       param(kCols), "G");
        }
        return cat(lead, "\x1b[", pick(3) == 0 ? std::string() : param(kRows + 1), final_byte);
    }
    std::string region_or_mode() {
        const int choice = pick(8);
        if (!m_editing && choice < 2) {
            return "\x1b[r";
        }
        switch (choice) {
        case 0: { // a valid region: xterm ignores the others whole, libvterm still homes the cursor
            const int top = 1 + pick(kRows - 1);
            return cat("\x1b[", std::to_string(top), ";", std::to_string(top + 1 + pick(kRows - top)), "r");
        }
        case 1:
            return "\x1b[r";
        case 2:
            return "\x1b[?6l";
        case 3: // without autowrap libvterm still wraps wide characters: only where there are none
            return pick(2) || !m_editing ? "\x1b[?7h" : "\x1b[?7l";
        case 4:
            return m_editing ? cat("\x1b[", std::to_string(1 + pick(kRows - 1)), ";r")
                             : std::string("\x1b[r");
        case 5:
            return pick(2) ? "\x1b[?7h" : "\x1b[?6l";
        case 6:
            return pick(2) ? "\x1b[g" : "\x1b[3g";
        default:
            return "\x1bH";
        }
    }
    std::string erase() {
        // xterm drops a pending wrap on erasing, libvterm keeps it: move to a column first.
        return cat("\x1b[", param(kCols), "G\x1b[", param(2), pick(2) ? "J" : "K");
    }
    std::string escape() {
        static const char* const kEscapes[] = {"\x1b"
                                               "7",
                                               "\x1b"
                                               "8",
                                               "\x1b"
                                               "D",
                                               "\x1b"
                                               "E",
                                               "\x1bM"};
        // xterm drops a pending wrap on these (and DECSC keeps the flag), libvterm keeps it
        // through them: move to a column first.
        return cat("\x1b[", param(kCols), "G", kEscapes[pick(5)]);
    }
    std::string sgr() {
        static const char* const kSgr[] = {"0",
                                           "1",
                                           "3",
                                           "4",
                                           "7",
                                           "9",
                                           "22",
                                           "23",
                                           "24",
                                           "27",
                                           "29",
                                           "31",
                                           "39",
                                           "42",
                                           "49",
                                           "93",
                                           "104",
                                           "38;5;123",
                                           "48;5;201",
                                           "38;2;10;20;30",
                                           "48;2;200;100;0",
                                           ""};
        std::string out = "\x1b[";
        const int count = 1 + pick(3);
        for (int i = 0; i < count; ++i) {
            out.append(i == 0 ? "" : ";").append(kSgr[pick(22)]);
        }
        return cat(out, "m");
    }

    std::mt19937 m_random;
    bool m_editing;
    bool m_sgr;
};

// What one cell looks like, in a form both sides can give.
struct Look {
    std::u32string text;
    int width = 1;
    bool bold = false, italic = false, underline = false, blink = false, reverse = false, strike = false;
    std::string fg, bg;
    friend bool operator==(const Look&, const Look&) = default;
};

std::string colour_name(const TerminalColor& colour) {
    switch (colour.kind) {
    case TerminalColor::Kind::Indexed:
        return std::to_string(colour.index);
    case TerminalColor::Kind::Rgb:
        return cat("#", std::to_string(colour.red), ",", std::to_string(colour.green), ",",
                   std::to_string(colour.blue));
    case TerminalColor::Kind::Default:
        break;
    }
    return "default";
}

std::string colour_name(const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return "default";
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        return std::to_string(colour.indexed.idx);
    }
    return cat("#", std::to_string(colour.rgb.red), ",", std::to_string(colour.rgb.green), ",",
               std::to_string(colour.rgb.blue));
}

Look our_look(const TerminalCell& cell) {
    Look look;
    if (!cell.is_continuation()) {
        look.text = cell.ch == U' ' && cell.marks[0] == 0 ? U"" : std::u32string(1, cell.ch);
        for (const char32_t mark : cell.marks) {
            if (mark != 0) {
                look.text += mark;
            }
        }
    }
    look.width = cell.width;
    if (cell.is_continuation()) {
        return look;
    }
    look.bold = cell.bold;
    look.italic = cell.has(attr::kItalic);
    look.underline = cell.has(attr::kUnderline);
    look.blink = cell.has(attr::kBlink);
    look.reverse = cell.has(attr::kReverse);
    look.strike = cell.has(attr::kStrike);
    look.fg = colour_name(cell.fg);
    look.bg = colour_name(cell.bg);
    return look;
}

Look peer_look(const VTermScreenCell& cell, bool continuation) {
    Look look;
    if (!continuation) {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
            look.text += static_cast<char32_t>(cell.chars[i]);
        }
        if (look.text == U" ") {
            look.text.clear();
        }
    }
    look.width = continuation ? 0 : cell.width;
    if (continuation) {
        return look;
    }
    look.bold = cell.attrs.bold;
    look.italic = cell.attrs.italic;
    look.underline = cell.attrs.underline != 0;
    look.blink = cell.attrs.blink;
    look.reverse = cell.attrs.reverse;
    look.strike = cell.attrs.strike;
    look.fg = colour_name(cell.fg, true);
    look.bg = colour_name(cell.bg, false);
    return look;
}

std::string describe(const Look& look) {
    std::string out = "text";
    for (const char32_t c : look.text) {
        out += cat(" U+", std::to_string(static_cast<std::uint32_t>(c)));
    }
    out += cat(" width ", std::to_string(look.width), look.bold ? " bold" : "", look.italic ? " italic" : "",
               look.underline ? " underline" : "", look.blink ? " blink" : "", look.reverse ? " reverse" : "",
               look.strike ? " strike" : "", " fg ", look.fg, " bg ", look.bg);
    return out;
}

std::string escaped(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c == 0x1b) {
            out += "\\e";
        } else if (c < 0x20) {
            out += cat("\\x", "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 0xF]);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The first difference between our screen and cursor and libvterm's, described; empty when
// they agree. `cols` and `rows` are both terminals' size.
std::string first_difference(const Terminal& ours, VTerm* peer, int cols, int rows) {
    VTermScreen* screen = vterm_obtain_screen(peer);
    VTermState* state = vterm_obtain_state(peer);
    VTermPos cursor;
    vterm_state_get_cursorpos(state, &cursor);
    const TerminalCursor our_cursor = ours.cursor();
    const int our_x = std::min<int>(our_cursor.x, cols - 1);
    if (our_x != cursor.col || our_cursor.y != cursor.row) {
        return cat("cursor ", std::to_string(our_x), ",", std::to_string(our_cursor.y), " against ",
                   std::to_string(cursor.col), ",", std::to_string(cursor.row));
    }
    for (int row = 0; row < rows; ++row) {
        const auto cells = ours.cells(static_cast<std::size_t>(row));
        bool continuation = false;
        for (int col = 0; col < cols; ++col) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
            Look theirs = peer_look(cell, continuation);
            continuation = cell.width == 2;
            Look mine = our_look(cells[static_cast<std::size_t>(col)]);
            if (theirs.width == 2 && mine.width == 1 && theirs.text == mine.text) {
                // libvterm keeps the width of a wide character written over with a narrow
                // one; xterm blanks the orphaned second half. Neither cell is compared.
                ++col;
                continuation = false;
                continue;
            }
            if (mine.text.empty() && !theirs.text.empty() && theirs.text[0] >= 0x1100) {
                // libvterm leaves the first half of a wide character whose second half was
                // written over; xterm blanks it.
                continue;
            }
            if (mine.text.empty() && mine.width == 1) {
                // A blank shows only its background.
                mine = Look{{}, 1, false, false, false, false, false, false, "", mine.bg};
                theirs =
                    Look{theirs.text, theirs.width, false, false, false, false, false, false, "", theirs.bg};
            }
            if (!(mine == theirs)) {
                return cat("cell ", std::to_string(col), ",", std::to_string(row), "\nours ", describe(mine),
                           "\ntheirs ", describe(theirs), "\nours:\n", terminal_text(ours));
            }
        }
    }
    return {};
}

std::unique_ptr<VTerm, VTermDeleter> make_peer(int cols, int rows) {
    std::unique_ptr<VTerm, VTermDeleter> peer(vterm_new(rows, cols));
    vterm_set_utf8(peer.get(), 1);
    VTermScreen* screen = vterm_obtain_screen(peer.get());
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    return peer;
}

// Feeds the stream to both, token by token, and reports the first token after which the
// screens or cursors differ.
void compare_stream(const std::vector<std::string>& tokens) {
    Terminal ours(kCols, kRows, 0);
    const auto peer = make_peer(kCols, kRows);
    std::string fed;
    std::vector<std::string> all = {"\x1b"
                                    "7"};
    all.insert(all.end(), tokens.begin(), tokens.end());
    for (const std::string& token : all) {
        ours.feed(token);
        vterm_input_write(peer.get(), token.data(), token.size());
        fed += token;
        const std::string difference = first_difference(ours, peer.get(), kCols, kRows);
        if (!difference.empty()) {
            ADD_FAILURE() << difference << "\nafter " << escaped(fed);
            return;
        }
    }
}

void run_family(std::uint32_t seed, bool editing, bool sgr) {
    for (int stream = 0; stream < kStreamsPerFamily; ++stream) {
        Tokens tokens(seed + static_cast<std::uint32_t>(stream), editing, sgr);
        std::vector<std::string> list;
        for (int i = 0; i < kTokensPerStream; ++i) {
            list.push_back(tokens.next());
        }
        SCOPED_TRACE(cat("stream ", std::to_string(stream)));
        compare_stream(list);
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

// What real programs wrote to an 80 by 24 xterm-256color terminal (recorded by
// recordings/record.py), replayed into both: the screens must agree where the full-screen
// program is shown (just before it leaves the alternate screen) and at the end.
TEST(DifferentialVterm, RecordedPrograms) {
    constexpr int kRecordedCols = 80;
    constexpr int kRecordedRows = 24;
    constexpr std::string_view kLeaveAlternate = "\x1b[?1049l";
    for (const char* name : {"vim", "less", "man", "top", "tmux", "curses"}) {
        SCOPED_TRACE(name);
        const std::string path = cat(REMOTE_VT_RECORDINGS, "/", name, ".vt");
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << "missing recording " << path;
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        Terminal ours(kRecordedCols, kRecordedRows, 0);
        const auto peer = make_peer(kRecordedCols, kRecordedRows);
        std::size_t fed = 0;
        const auto feed_to = [&](std::size_t end) {
            ours.feed(std::string_view(bytes).substr(fed, end - fed));
            vterm_input_write(peer.get(), bytes.data() + fed, end - fed);
            fed = end;
        };
        for (std::size_t at = bytes.find(kLeaveAlternate); at != std::string::npos;
             at = bytes.find(kLeaveAlternate, at + 1)) {
            feed_to(at);
            const std::string difference = first_difference(ours, peer.get(), kRecordedCols, kRecordedRows);
            EXPECT_TRUE(difference.empty()) << "before byte " << at << ": " << difference;
        }
        feed_to(bytes.size());
        const std::string difference = first_difference(ours, peer.get(), kRecordedCols, kRecordedRows);
        EXPECT_TRUE(difference.empty()) << "at the end: " << difference;
    }
}

TEST(DifferentialVterm, TextMotionRegionsAndModes) {
    run_family(1000, false, false);
}

TEST(DifferentialVterm, LineAndCharacterEditing) {
    run_family(2000, true, false);
}

TEST(DifferentialVterm, GraphicRendition) {
    run_family(3000, true, true);
}

} // namespace
} // namespace remote::vt
