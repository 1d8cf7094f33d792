#include "vt/TerminalDump.h"

#include <nlohmann/json.hpp>

#include "support/Utf8.h"

namespace remote::vt {

// Cells only ever hold Unicode scalar values (the decoder rejects surrogates and values past
// U+10FFFF), so their text is always valid UTF-8.
using support::append_utf8;

std::string terminal_line(const Terminal& terminal, std::size_t row) {
    const auto cells = terminal.cells(row);
    std::size_t used = cells.size();
    while (used > 0 && cells[used - 1].ch == U' ') {
        --used;
    }
    std::string line;
    line.reserve(used);
    for (std::size_t i = 0; i < used; ++i) {
        append_utf8(line, cells[i].ch);
    }
    return line;
}

std::string terminal_text(const Terminal& terminal) {
    std::string text;
    for (std::size_t row = 0; row < terminal.rows(); ++row) {
        text += terminal_line(terminal, row);
        text += '\n';
    }
    const TerminalCursor cursor = terminal.cursor();
    text += "cursor " + std::to_string(cursor.x) + "," + std::to_string(cursor.y) + "\n";
    return text;
}

std::string terminal_json(const Terminal& terminal) {
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    nlohmann::ordered_json grid = nlohmann::ordered_json::array();
    std::string ch;
    for (std::size_t row = 0; row < terminal.rows(); ++row) {
        lines.push_back(terminal_line(terminal, row));
        nlohmann::ordered_json cells = nlohmann::ordered_json::array();
        for (const TerminalCell& cell : terminal.cells(row)) {
            ch.clear();
            append_utf8(ch, cell.ch);
            nlohmann::ordered_json fg = nullptr;
            if (!cell.fg.is_default()) {
                fg = cell.fg.index;
            }
            cells.push_back(nlohmann::ordered_json::array({ch, fg, cell.bold}));
        }
        grid.push_back(std::move(cells));
    }
    const TerminalCursor cursor = terminal.cursor();
    nlohmann::ordered_json out;
    out["cols"] = terminal.cols();
    out["rows"] = terminal.rows();
    out["cursor"] = {{"x", cursor.x}, {"y", cursor.y}};
    out["lines"] = std::move(lines);
    out["cells"] = std::move(grid);
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace remote::vt
