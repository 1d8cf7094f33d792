/*
 * Applies SGR parameter groups to the pen, m_pen, reading them left to right so that later values
 * override earlier ones. Each group's first value picks the action; for 38, 48 and 58 the index
 * moves to extended_colour, which may advance it past the groups the colour used. Underline is
 * kept both as a style and as an attribute bit, always in step, and an empty sequence or 0 resets
 * the pen to a blank cell.
 */
#include "vt/Terminal.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

namespace remote::vt {

namespace {

// A colour given by 38, 48 or 58: either in the group's own sub-parameters (38:5:n, 38:2::r:g:b,
// 38:2:r:g:b) or in the groups after it (38;5;n, 38;2;r;g;b), which it then consumes. Sets
// `next` to the first group after the colour; no colour when the form is incomplete.
std::optional<TerminalColor> extended_colour(const Params& params, std::size_t& next) {
    // The caller has already stepped past the colour's group, so next - 1 is the 38, 48 or 58
    // itself.
    const std::size_t at = next - 1;
    const auto group = params.group(at);
    if (group.size() > 1) {
        // Colon form, index: 38:5:196 gives colour 196 and leaves next unchanged, since nothing
        // beyond this group was used.
        if (group[1] == 5 && group.size() >= 3) {
            return group[2] <= 255
                       ? std::optional(TerminalColor::indexed(static_cast<std::uint8_t>(group[2])))
                       : std::nullopt;
        }
        if (group[1] == 2 && group.size() >= 5) {
            // With a colour-space field the channels are the last three of six.
            const std::size_t first = group.size() >= 6 ? 3 : 2;
            if (group[first] > 255 || group[first + 1] > 255 || group[first + 2] > 255) {
                return std::nullopt;
            }
            return TerminalColor::rgb(static_cast<std::uint8_t>(group[first]),
                                      static_cast<std::uint8_t>(group[first + 1]),
                                      static_cast<std::uint8_t>(group[first + 2]));
        }
        // A colon form of any other kind, or one too short, gives no colour but consumes only its
        // own group.
        return std::nullopt;
    }
    const std::uint16_t kind = params.first(at + 1);
    // Semicolon form: 38;5;196 at group 0 reads the index from group 2 and moves next to 3.
    if (kind == 5 && at + 2 < params.size()) {
        // next moves before the range check, so an index above 255 still uses up its groups and is
        // not read as its own SGR value.
        next = at + 3;
        const std::uint16_t index = params.first(at + 2);
        return index <= 255 ? std::optional(TerminalColor::indexed(static_cast<std::uint8_t>(index)))
                            : std::nullopt;
    }
    if (kind == 2 && at + 4 < params.size()) {
        // As for the index: 48;2;300;0;0 uses up five groups and leaves the background unchanged.
        next = at + 5;
        const std::uint16_t r = params.first(at + 2);
        const std::uint16_t g = params.first(at + 3);
        const std::uint16_t b = params.first(at + 4);
        if (r > 255 || g > 255 || b > 255) {
            return std::nullopt;
        }
        return TerminalColor::rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                  static_cast<std::uint8_t>(b));
    }
    // An incomplete form consumes the rest of the sequence.
    next = params.size();
    return std::nullopt;
}

} // namespace

void Terminal::select_graphic_rendition(const Params& params) {
    // An empty sequence means the same as SGR 0.
    if (params.empty()) {
        m_pen = TerminalCell::blank();
        return;
    }
    const auto set_underline = [&](UnderlineStyle style) {
        m_pen.underline = style;
        if (style == UnderlineStyle::None) {
            m_pen.attrs = static_cast<std::uint8_t>(m_pen.attrs & ~attr::kUnderline);
        } else {
            m_pen.attrs = static_cast<std::uint8_t>(m_pen.attrs | attr::kUnderline);
        }
    };
    const auto set_attr = [&](std::uint8_t bit, bool on) {
        m_pen.attrs = static_cast<std::uint8_t>(on ? m_pen.attrs | bit : m_pen.attrs & ~bit);
    };
    std::size_t i = 0;
    while (i < params.size()) {
        const auto group = params.group(i);
        const std::uint16_t value = params.first(i);
        // The index moves before dispatch, so extended_colour receives the position just after the
        // current group.
        ++i;
        if (value >= 30 && value <= 37) {
            m_pen.fg = TerminalColor::indexed(static_cast<std::uint8_t>(value - 30));
        } else if (value >= 40 && value <= 47) {
            m_pen.bg = TerminalColor::indexed(static_cast<std::uint8_t>(value - 40));
        } else if (value >= 90 && value <= 97) {
            // The bright colours take palette indices 8 to 15: 90 minus 82 is 8.
            m_pen.fg = TerminalColor::indexed(static_cast<std::uint8_t>(value - 82));
        } else if (value >= 100 && value <= 107) {
            m_pen.bg = TerminalColor::indexed(static_cast<std::uint8_t>(value - 92));
        }
        // The colour values handled above have no case below and fall to default.
        switch (value) {
        case 0:
            m_pen = TerminalCell::blank();
            break;
        case 1:
            // Bold is its own field rather than an attribute bit, so 22 clears it separately from
            // dim.
            m_pen.bold = true;
            break;
        case 2:
            set_attr(attr::kDim, true);
            break;
        case 3:
            set_attr(attr::kItalic, true);
            break;
        case 4:
            if (group.size() > 1) {
                // 4:3 selects style 3 directly; sub-values above 5 fall back to single, as does a
                // plain 4.
                set_underline(group[1] <= 5 ? static_cast<UnderlineStyle>(group[1]) : UnderlineStyle::Single);
            } else {
                set_underline(UnderlineStyle::Single);
            }
            break;
        case 5:
        case 6:
            set_attr(attr::kBlink, true);
            break;
        case 7:
            set_attr(attr::kReverse, true);
            break;
        case 8:
            set_attr(attr::kInvisible, true);
            break;
        case 9:
            set_attr(attr::kStrike, true);
            break;
        case 21:
            set_underline(UnderlineStyle::Double);
            break;
        case 22:
            m_pen.bold = false;
            set_attr(attr::kDim, false);
            break;
        case 23:
            set_attr(attr::kItalic, false);
            break;
        case 24:
            set_underline(UnderlineStyle::None);
            break;
        case 25:
            set_attr(attr::kBlink, false);
            break;
        case 27:
            set_attr(attr::kReverse, false);
            break;
        case 28:
            set_attr(attr::kInvisible, false);
            break;
        case 29:
            set_attr(attr::kStrike, false);
            break;
        case 38:
        case 48:
        case 58: { // 58 is the underline colour: parsed so that its values are skipped, not kept
            const std::optional<TerminalColor> colour = extended_colour(params, i);
            // For 58 the colour is parsed only so that its groups are skipped; it is never stored.
            if (colour && value == 38) {
                m_pen.fg = *colour;
            } else if (colour && value == 48) {
                m_pen.bg = *colour;
            }
            break;
        }
        case 39:
            m_pen.fg = TerminalColor::default_color();
            break;
        case 49:
            m_pen.bg = TerminalColor::default_color();
            break;
        default:
            break;
        }
    }
}

} // namespace remote::vt
