#pragma once

// The screen of a terminal as one short text, for tables of expected screens.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vt/Terminal.h"
#include "vt/TerminalDump.h"

namespace remote::vt::test {

/// The trimmed rows joined by '|', trailing empty rows left out.
inline std::string screen_text(const Terminal& terminal) {
    std::vector<std::string> lines;
    for (std::size_t row = 0; row < terminal.rows(); ++row) {
        lines.push_back(terminal_line(terminal, row));
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == 0 ? "" : "|") + lines[i];
    }
    return text;
}

/// One row of a table of screens: bytes fed to a fresh terminal, the screen they leave (as
/// `screen_text` writes it) and where the cursor ends.
struct ScreenCase {
    const char* name;
    std::string_view input;
    const char* screen;
    std::uint16_t x;
    std::uint16_t y;
};

/// Feeds each case to a fresh cols by rows terminal, after `prefix`, and checks its screen and
/// cursor.
inline void run_screen_cases(std::span<const ScreenCase> cases, std::uint16_t cols, std::uint16_t rows,
                             std::string_view prefix = {}) {
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal(cols, rows, 0);
        terminal.feed(prefix);
        terminal.feed(c.input);
        EXPECT_EQ(screen_text(terminal), c.screen);
        EXPECT_EQ(terminal.cursor(), (TerminalCursor{c.x, c.y}));
    }
}

} // namespace remote::vt::test
