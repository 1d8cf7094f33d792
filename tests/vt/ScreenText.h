#pragma once

// The screen of a terminal as one short text, for tables of expected screens.

#include <string>
#include <vector>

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

} // namespace remote::vt::test
