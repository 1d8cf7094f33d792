#pragma once

// The values a terminal grid is made of: colours, character attributes and one grid position.

#include <array>
#include <cstddef>
#include <cstdint>

namespace remote::vt {

/// A cell's foreground or background colour: the palette's default, one of the 256 palette
/// entries (0-7 normal, 8-15 bright, 16-231 a 6×6×6 colour cube, 232-255 greys, see
/// `palette_rgb` in TerminalPalette.h), or a direct 24-bit colour.
struct TerminalColor {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };

    Kind kind = Kind::Default;
    /// Palette entry, 0 to 255; meaningful only for `Indexed`.
    std::uint8_t index = 0;
    /// The direct colour; meaningful only for `Rgb`.
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    [[nodiscard]] static constexpr TerminalColor default_color() { return {}; }
    [[nodiscard]] static constexpr TerminalColor indexed(std::uint8_t entry) {
        return TerminalColor{Kind::Indexed, entry, 0, 0, 0};
    }
    [[nodiscard]] static constexpr TerminalColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return TerminalColor{Kind::Rgb, 0, r, g, b};
    }
    [[nodiscard]] constexpr bool is_default() const { return kind == Kind::Default; }
    [[nodiscard]] constexpr bool is_rgb() const { return kind == Kind::Rgb; }

    friend constexpr bool operator==(const TerminalColor& a, const TerminalColor& b) {
        // Fields a kind does not use never make two colours differ.
        if (a.kind != b.kind) {
            return false;
        }
        switch (a.kind) {
        case Kind::Indexed:
            return a.index == b.index;
        case Kind::Rgb:
            return a.red == b.red && a.green == b.green && a.blue == b.blue;
        case Kind::Default:
            break;
        }
        return true;
    }
};

/// Character attributes other than bold, as bits of `TerminalCell::attrs`.
namespace attr {
inline constexpr std::uint8_t kDim = 1u << 0;
inline constexpr std::uint8_t kItalic = 1u << 1;
inline constexpr std::uint8_t kUnderline = 1u << 2;
inline constexpr std::uint8_t kBlink = 1u << 3;
inline constexpr std::uint8_t kReverse = 1u << 4;
inline constexpr std::uint8_t kInvisible = 1u << 5;
inline constexpr std::uint8_t kStrike = 1u << 6;
} // namespace attr

/// How an underlined cell is underlined; `None` exactly when the underline bit is clear.
enum class UnderlineStyle : std::uint8_t { None, Single, Double, Curly, Dotted, Dashed };

/// One grid position. A wide character (East Asian wide, emoji) takes two cells: the first holds
/// it with width 2, the second is a continuation cell (a space with width 0) that shows nothing.
/// Combining marks join the character of the cell before them.
struct TerminalCell {
    /// The most combining marks kept per cell; later ones are dropped.
    static constexpr std::size_t kMaxMarks = 2;

    /// A Unicode scalar value.
    char32_t ch = U' ';
    TerminalColor fg;
    bool bold = false;
    TerminalColor bg;
    /// `attr::` bits.
    std::uint8_t attrs = 0;
    UnderlineStyle underline = UnderlineStyle::None;
    /// 1 for a normal cell, 2 for the first cell of a wide character, 0 for its continuation.
    std::uint8_t width = 1;
    /// Combining marks shown over `ch`, in order; unused entries are 0.
    std::array<char32_t, kMaxMarks> marks{};

    /// Default colours, a space, no attributes: what erasing leaves behind (before the
    /// background of the pen is applied).
    [[nodiscard]] static constexpr TerminalCell blank() { return {}; }
    [[nodiscard]] constexpr bool is_continuation() const { return width == 0; }
    [[nodiscard]] constexpr bool has(std::uint8_t bit) const { return (attrs & bit) != 0; }

    friend constexpr bool operator==(const TerminalCell&, const TerminalCell&) = default;
};

} // namespace remote::vt
