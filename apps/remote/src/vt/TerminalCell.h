#pragma once

// The values a terminal grid is made of: the colour of a character and one grid position.

#include <cstdint>

namespace remote::vt {

/// The colour of a cell's character: the palette's default foreground, or one of the 16
/// palette entries (0-7 normal, 8-15 bright).
struct TerminalColor {
    enum class Kind : std::uint8_t { Default, Indexed };

    Kind kind = Kind::Default;
    /// Palette entry, 0 to 15; meaningful only for `Indexed`.
    std::uint8_t index = 0;

    [[nodiscard]] static constexpr TerminalColor default_color() { return {}; }
    [[nodiscard]] static constexpr TerminalColor indexed(std::uint8_t entry) {
        return TerminalColor{Kind::Indexed, entry};
    }
    [[nodiscard]] constexpr bool is_default() const { return kind == Kind::Default; }

    friend constexpr bool operator==(const TerminalColor& a, const TerminalColor& b) {
        // Two default colours are equal whatever their unused index says.
        return a.kind == b.kind && (a.kind == Kind::Default || a.index == b.index);
    }
};

/// One grid position. A character takes one cell whatever its display width. The character
/// comes first so that a cell packs into 8 bytes.
struct TerminalCell {
    /// A Unicode scalar value.
    char32_t ch = U' ';
    TerminalColor fg;
    bool bold = false;

    /// Default colour, a space, not bold: what erasing and scrolling leave behind.
    [[nodiscard]] static constexpr TerminalCell blank() { return {}; }

    friend constexpr bool operator==(const TerminalCell&, const TerminalCell&) = default;
};

} // namespace remote::vt
