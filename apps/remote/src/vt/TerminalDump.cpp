/*
 * Turns a terminal's grid into text for inspection: either each row trimmed of trailing spaces
 * followed by a cursor line, or a single-line JSON object that adds every cell's text, colours,
 * bold flag and attribute names. `append_cell` is the shared step that writes a cell's character
 * and marks as UTF-8 and writes nothing for continuation cells, so a wide character appears once.
 * `terminal_line` feeds both `terminal_text` and the "lines" field of `terminal_json`.
 */
#include "vt/TerminalDump.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/Utf8.h"

namespace remote::vt {

namespace {

// Cells only ever hold Unicode scalar values (the decoder rejects surrogates and values past
// U+10FFFF), so their text is always valid UTF-8.
using support::append_utf8;

void append_cell(std::string& out, const TerminalCell& cell) {
    if (cell.is_continuation()) {
        return;
    }
    append_utf8(out, cell.ch);
    for (const char32_t mark : cell.marks) {
        if (mark != 0) {
            append_utf8(out, mark);
        }
    }
}

// Null for the default colour, a number for a palette entry, and lowercase "#rrggbb" for a direct
// colour; for example rgb(255, 8, 0) gives "#ff0800", each channel split into its high and low
// nibble.
nlohmann::ordered_json colour_json(const TerminalColor& colour) {
    switch (colour.kind) {
    case TerminalColor::Kind::Indexed:
        return colour.index;
    case TerminalColor::Kind::Rgb: {
        constexpr char kHex[] = "0123456789abcdef";
        std::string text = "#";
        for (const std::uint8_t channel : {colour.red, colour.green, colour.blue}) {
            text += kHex[channel >> 4];
            text += kHex[channel & 0xF];
        }
        return text;
    }
    case TerminalColor::Kind::Default:
        break;
    }
    return nullptr;
}

// The order here is the order of the names in each cell's JSON attrs list; bold has no bit and is
// written as its own field.
constexpr std::array<std::pair<std::uint8_t, const char*>, 7> kAttrNames = {{
    {attr::kDim, "dim"},
    {attr::kItalic, "italic"},
    {attr::kUnderline, "underline"},
    {attr::kBlink, "blink"},
    {attr::kReverse, "reverse"},
    {attr::kInvisible, "invisible"},
    {attr::kStrike, "strike"},
}};

} // namespace

std::string cell_text(const TerminalCell& cell) {
    std::string text;
    append_cell(text, cell);
    return text;
}

std::string terminal_line(const Terminal& terminal, std::size_t row) {
    const auto cells = terminal.cells(row);
    std::size_t used = cells.size();
    // A cell counts as trailing blank only if it is a space with no first mark, whatever its
    // colours or attributes. A trailing continuation cell holds a space, so it is trimmed too, and
    // its wide character then stops the loop; for "ab  " this gives used = 2.
    while (used > 0 && cells[used - 1].ch == U' ' && cells[used - 1].marks[0] == 0) {
        --used;
    }
    std::string line;
    // `used` is only a lower bound on the size, since characters past ASCII take several bytes.
    line.reserve(used);
    for (std::size_t i = 0; i < used; ++i) {
        append_cell(line, cells[i]);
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
    std::string text;
    for (std::size_t row = 0; row < terminal.rows(); ++row) {
        lines.push_back(terminal_line(terminal, row));
        nlohmann::ordered_json cells = nlohmann::ordered_json::array();
        for (const TerminalCell& cell : terminal.cells(row)) {
            // The buffer is reused for every cell and must be emptied first; a continuation cell
            // leaves it as "".
            text.clear();
            append_cell(text, cell);
            nlohmann::ordered_json attrs = nlohmann::ordered_json::array();
            for (const auto& [bit, name] : kAttrNames) {
                if (cell.has(bit)) {
                    attrs.push_back(name);
                }
            }
            // Each cell becomes a five-element array in a fixed order; its underline style and
            // width are not written.
            cells.push_back(nlohmann::ordered_json::array(
                {text, colour_json(cell.fg), cell.bold, colour_json(cell.bg), std::move(attrs)}));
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
    out["title"] = terminal.title();
    out["alternate"] = terminal.alternate_screen();
    // An indent of -1 puts the whole object on one line, and the replace handler substitutes
    // invalid UTF-8 in any string, such as the title, instead of letting dump throw.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace remote::vt
