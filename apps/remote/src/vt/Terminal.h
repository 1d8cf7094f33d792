#pragma once

// The terminal emulator behind an SSH session: bytes from the remote shell in, a grid of
// character cells, modes and replies out. It answers to the terminal type "xterm-256color".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/Result.h"
#include "vt/Parser.h"
#include "vt/Scrollback.h"
#include "vt/TerminalCell.h"

namespace remote::vt {

/// Where the next character goes. x runs from 0 to cols inclusive: x == cols is the pending
/// wrap left by printing in the last column, and the next printed character wraps first.
struct TerminalCursor {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    friend bool operator==(const TerminalCursor&, const TerminalCursor&) = default;
};

/// Which pointer events the remote program asked to receive.
enum class MouseTracking : std::uint8_t {
    None,
    /// 9: presses only.
    Press,
    /// 1000: presses and releases.
    PressRelease,
    /// 1002: presses, releases and motion while a button is held.
    ButtonMotion,
    /// 1003: presses, releases and all motion.
    AnyMotion,
};

/// The modes a remote program sets that the window reads: how keys, pastes, focus and the
/// pointer are to be encoded, and how the cursor is drawn.
struct TerminalModes {
    /// DECCKM: arrows, Home and End send ESC O instead of ESC [.
    bool application_cursor = false;
    /// DECKPAM / DECNKM: the keypad sends application sequences.
    bool application_keypad = false;
    /// 2004: pasted text is wrapped in ESC [ 200 ~ and ESC [ 201 ~.
    bool bracketed_paste = false;
    /// 1004: focus changes are reported as ESC [ I and ESC [ O.
    bool focus_events = false;
    MouseTracking mouse = MouseTracking::None;
    /// 1006: pointer reports use the SGR form.
    bool mouse_sgr = false;
    /// DECTCEM: the cursor is shown.
    bool cursor_visible = true;
    /// DECSCUSR: 0 or 1 blinking block, 2 block, 3 blinking underline, 4 underline, 5 blinking
    /// bar, 6 bar.
    std::uint8_t cursor_style = 0;
    /// DECAWM: printing past the last column wraps.
    bool autowrap = true;
    /// DECOM: cursor positions count from the top of the scroll region.
    bool origin = false;
    /// IRM: printing shifts the rest of the row right.
    bool insert = false;
    /// LNM: a line feed also returns the carriage.
    bool newline = false;
};

/// The screen of an xterm-256color terminal: printing with wrap and wide characters, cursor
/// movement, scroll regions, insertion and deletion, erasing, tab stops, the alternate screen,
/// character attributes with 16, 256 and direct colours, the line-drawing character set,
/// scrollback, titles, the bell and replies to the host's queries. Sequences it does not know
/// and device-control strings are dropped silently.
///
/// Thread: one thread owns it (the UI thread in the application); it is not synchronised.
/// Copyable and movable. Feeding allocates only for the alternate screen the first time it is
/// shown, for scrollback lines and for replies.
class Terminal {
  public:
    /// The most cells `create` and `resize` accept: far beyond any real screen, small enough
    /// that the grid stays bounded.
    static constexpr std::size_t kMaxCells = std::size_t{1} << 22;
    /// Lines kept above the screen unless `REMOTE_TERMINAL_SCROLLBACK` says otherwise.
    static constexpr std::size_t kDefaultScrollback = 10000;
    /// The most lines `REMOTE_TERMINAL_SCROLLBACK` may ask for.
    static constexpr std::size_t kMaxScrollback = 100000;
    /// Bytes of a window title kept; the rest is dropped at a character boundary.
    static constexpr std::size_t kMaxTitleBytes = 256;
    /// Bytes of replies kept until `take_replies`; a reply that does not fit is dropped, so a
    /// host that asks without end cannot grow the queue.
    static constexpr std::size_t kMaxReplyBytes = 4096;

    /// A blank grid of cols by rows cells (0 is taken as 1), the cursor at (0, 0), the default
    /// pen, the parser in its ground state, and the scrollback of `default_scrollback_lines()`.
    /// Allocates cols × rows cells at once; for sizes that come from outside input use `create`.
    Terminal(std::uint16_t cols, std::uint16_t rows);
    /// Like the above with a scrollback of `scrollback_lines` lines (0: none).
    Terminal(std::uint16_t cols, std::uint16_t rows, std::size_t scrollback_lines);

    /// Like the constructor, but refuses a grid of more than `kMaxCells` cells with an English
    /// sentence instead of committing the memory.
    [[nodiscard]] static support::Result<Terminal> create(std::uint16_t cols, std::uint16_t rows);

    /// The scrollback length: `REMOTE_TERMINAL_SCROLLBACK` when it is a whole number from 0 to
    /// `kMaxScrollback`, otherwise `kDefaultScrollback`. Reads the environment; any thread.
    [[nodiscard]] static std::size_t default_scrollback_lines();

    /// Parses bytes from the remote side and applies them to the grid, in order. Chunk
    /// boundaries carry no meaning: an escape sequence or a UTF-8 character split across two
    /// calls acts once. Never fails: malformed input is shown as U+FFFD or dropped.
    void feed(std::span<const std::uint8_t> bytes);
    void feed(std::string_view bytes);

    /// Changes the grid to cols by rows (0 is taken as 1) the way xterm does: rows are cut or
    /// padded on the right; when the screen loses rows, rows above the cursor move into the
    /// scrollback so the cursor's row stays visible, and when it gains rows, scrollback lines
    /// come back at the top. The scroll region is reset, the cursor kept inside. Refuses more
    /// than `kMaxCells` cells with an English sentence and then changes nothing.
    [[nodiscard]] support::Result<void> resize(std::uint16_t cols, std::uint16_t rows);

    /// Number of cells in every row, at least 1.
    [[nodiscard]] std::uint16_t cols() const { return m_cols; }
    /// Number of rows, at least 1.
    [[nodiscard]] std::uint16_t rows() const { return m_rows; }
    /// The cells of row `row` of the screen shown (0 is the top row), left to right: exactly
    /// cols() cells, or an empty span when row >= rows(). Valid until the next `feed`.
    [[nodiscard]] std::span<const TerminalCell> cells(std::size_t row) const;
    /// The cursor; y < rows(), x <= cols().
    [[nodiscard]] TerminalCursor cursor() const {
        return {static_cast<std::uint16_t>(m_wrap_pending ? m_cols : m_x), m_y};
    }
    /// The colour and weight given to the next printed character.
    [[nodiscard]] TerminalColor pen_fg() const { return m_pen.fg; }
    [[nodiscard]] bool pen_bold() const { return m_pen.bold; }
    /// The whole pen: colours and attributes given to the next printed character.
    [[nodiscard]] const TerminalCell& pen() const { return m_pen; }

    /// The modes the remote program set.
    [[nodiscard]] const TerminalModes& modes() const { return m_modes; }
    /// True while the alternate screen is shown.
    [[nodiscard]] bool alternate_screen() const { return m_alternate_active; }
    /// The window title the remote program set last (OSC 0 or 2), without control characters
    /// and at most `kMaxTitleBytes` bytes of UTF-8; empty until one is set.
    [[nodiscard]] const std::string& title() const { return m_title; }
    /// How many times the bell rang since the terminal was made; the view flashes when it grows.
    [[nodiscard]] std::uint64_t bell_count() const { return m_bell_count; }

    /// The replies to the host's queries (device attributes, status and cursor position
    /// reports) queued since the last call, in order, as bytes the session must send back.
    [[nodiscard]] std::string take_replies();
    /// True when replies wait.
    [[nodiscard]] bool has_replies() const { return !m_replies.empty(); }

    /// Lines that scrolled off the top of the main screen, at most the scrollback length.
    [[nodiscard]] std::size_t scrollback_size() const { return m_scrollback.size(); }
    /// Scrollback line `offset` (0 is the newest, just above row 0), its trailing blank cells
    /// left out: pad it with `TerminalCell::blank()` to cols() cells. Empty when there is no
    /// such line. The line is unpacked from its compact form into storage the terminal owns:
    /// valid until the next `scrollback_line`, `feed` or `resize`.
    [[nodiscard]] std::span<const TerminalCell> scrollback_line(std::size_t offset) const;
    /// The number of the screen's first row in a count over the terminal's life: it grows by
    /// one for each line that enters the scrollback and falls back when a resize brings lines
    /// back, so a line keeps its number while it scrolls (a selection holds on to text so).
    /// Screen row r is line screen_top_line() + r; scrollback line o is screen_top_line() - 1 - o.
    [[nodiscard]] std::uint64_t screen_top_line() const { return m_screen_top_line; }

  private:
    // The parser's handler: forwards the parser's actions to the private members below.
    struct Actions;

    /// What DECSC keeps and DECRC brings back.
    struct SavedCursor {
        std::uint16_t x = 0;
        std::uint16_t y = 0;
        bool wrap_pending = false;
        bool origin = false;
        TerminalCell pen;
        bool g0_graphics = false;
        bool g1_graphics = false;
        bool shift_out = false;
    };

    void print(char32_t c);
    void print_ascii(std::span<const std::uint8_t> text);
    void put_char(char32_t c, int width);
    void put_fitting(char32_t c, std::size_t width);
    void join_mark(char32_t mark);
    void execute(std::uint8_t code);
    void csi_dispatch(const Params& params, std::span<const std::uint8_t> intermediates,
                      std::uint8_t final_byte);
    void csi_plain(const Params& params, std::uint8_t final_byte);
    void esc_dispatch(std::span<const std::uint8_t> intermediates, std::uint8_t final_byte);
    void osc_dispatch(std::span<const std::uint8_t> text);
    void set_mode(const Params& params, bool dec, bool on);
    void set_dec_mode(std::uint16_t mode, bool on);
    void select_graphic_rendition(const Params& params);
    void erase_in_display(std::uint16_t mode);
    void erase_in_line(std::uint16_t mode);
    void set_scroll_region(const Params& params);
    void device_status(std::uint16_t request, bool dec);
    void reply(std::string_view bytes);

    void move_to(std::uint32_t row, std::uint32_t col);
    void move_to_row(std::uint32_t row);
    void set_x(std::uint32_t col);
    void cursor_up(std::uint32_t n);
    void cursor_down(std::uint32_t n);
    void line_feed();
    void reverse_index();
    void tab_forward(std::uint32_t n);
    void tab_backward(std::uint32_t n);
    /// Scrolls rows top..bottom up by n; with `keep`, rows leaving the top of the whole screen go
    /// to the scrollback.
    void scroll_up(std::size_t top, std::size_t bottom, std::size_t n, bool keep = true);
    void reset_rows(std::vector<std::uint16_t>& rows) const;
    void scroll_down(std::size_t top, std::size_t bottom, std::size_t n);
    void insert_lines(std::uint32_t n);
    void delete_lines(std::uint32_t n);
    void insert_chars(std::uint32_t n);
    void delete_chars(std::uint32_t n);
    void erase_cells(std::size_t row, std::size_t from, std::size_t to);
    void split_wide_edges(std::size_t row, std::size_t from, std::size_t to);
    void save_cursor();
    void restore_cursor();
    void enter_alternate(bool clear);
    void leave_alternate(bool clear);
    void reset_tabs();
    void soft_reset();
    void full_reset();
    void push_scrollback(std::size_t row);

    [[nodiscard]] TerminalCell* row_data(std::size_t row);
    /// What is known of the right end of a row, by its place in storage.
    struct RowTail {
        /// Every cell from here to the end of the row is a blank with background `bg`: erasing
        /// and scrolling skip them, so clearing a mostly empty screen costs little.
        std::uint16_t extent = 0;
        TerminalColor bg;
    };
    [[nodiscard]] RowTail& tail_of(std::size_t row) {
        return (m_alternate_active ? m_alternate_tails : m_primary_tails)[rows_of_screen()[row]];
    }
    /// Cells up to `end` of shown row `row` were written with something else than its tail.
    void touched(std::size_t row, std::size_t end) {
        RowTail& tail = tail_of(row);
        tail.extent = static_cast<std::uint16_t>(std::max<std::size_t>(tail.extent, end));
    }
    /// Every row of `tails` is filled with blanks of background `bg`.
    void reset_tails(std::vector<RowTail>& tails, TerminalColor bg) const {
        tails.assign(m_rows, RowTail{0, bg});
    }
    [[nodiscard]] std::vector<TerminalCell>& screen() { return m_alternate_active ? m_alternate : m_primary; }
    [[nodiscard]] const std::vector<TerminalCell>& screen() const {
        return m_alternate_active ? m_alternate : m_primary;
    }
    [[nodiscard]] std::vector<std::uint16_t>& rows_of_screen() {
        return m_alternate_active ? m_alternate_rows : m_primary_rows;
    }
    [[nodiscard]] const std::vector<std::uint16_t>& rows_of_screen() const {
        return m_alternate_active ? m_alternate_rows : m_primary_rows;
    }
    [[nodiscard]] SavedCursor& saved() { return m_alternate_active ? m_saved_alternate : m_saved_primary; }
    /// A blank cell carrying the pen's background: what erasing, inserting and scrolling leave.
    [[nodiscard]] TerminalCell erased() const {
        TerminalCell cell;
        cell.bg = m_pen.bg;
        return cell;
    }

    std::uint16_t m_cols;
    std::uint16_t m_rows;
    std::uint16_t m_x = 0;
    std::uint16_t m_y = 0;
    /// Set by printing in the last column: the next printed character wraps first.
    bool m_wrap_pending = false;
    std::uint16_t m_scroll_top = 0;
    std::uint16_t m_scroll_bottom = 0;
    TerminalCell m_pen;
    TerminalModes m_modes;
    bool m_g0_graphics = false;
    bool m_g1_graphics = false;
    bool m_shift_out = false;
    /// The last character printed, for REP; 0 when none.
    char32_t m_last_printed = 0;
    /// Where the last character went, while nothing else came after it: a combining mark that
    /// follows joins that cell.
    std::uint16_t m_last_cell_x = 0;
    std::uint16_t m_last_cell_y = 0;
    bool m_last_cell_valid = false;
    std::vector<TerminalCell> m_primary;
    /// Allocated the first time the alternate screen is shown.
    std::vector<TerminalCell> m_alternate;
    /// For each row shown, top first, the row of cells it is in its screen's storage: scrolling
    /// reorders these instead of moving cells.
    std::vector<std::uint16_t> m_primary_rows;
    std::vector<std::uint16_t> m_alternate_rows;
    /// Per row of storage, how far its cells are known to differ from a run of blanks.
    std::vector<RowTail> m_primary_tails;
    std::vector<RowTail> m_alternate_tails;
    bool m_alternate_active = false;
    SavedCursor m_saved_primary;
    SavedCursor m_saved_alternate;
    std::vector<bool> m_tab_stops;
    /// One row of the cells erasing leaves with the current background, the source of every erase.
    std::vector<TerminalCell> m_erase_row;
    Scrollback m_scrollback;
    /// The line `scrollback_line` unpacked last.
    mutable std::vector<TerminalCell> m_scrollback_view;
    std::uint64_t m_screen_top_line = 0;
    std::string m_title;
    std::uint64_t m_bell_count = 0;
    std::string m_replies;
    Parser m_parser;
    /// `plane_widths()`, looked up once.
    const std::uint8_t* m_widths;
};

} // namespace remote::vt
