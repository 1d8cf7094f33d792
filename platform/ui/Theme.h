#pragma once

#include <array>

#include "platform/ui/Geometry.h"

namespace pemu_ui {

/// The toolkit's colour roles, one coherent dark palette. Roles that the application treats as
/// the same colour (Online and the SSH kind, Offline and error, warning and the RDP kind) are
/// the same values here.
struct Colors {
    Color window_background;
    Color panel;
    Color raised_edge;
    Color strong_text;
    Color muted_text;
    Color accent;
    Color focus;
    Color online;
    Color offline;
    Color warning;
    Color error;
    Color kind_ssh;
    Color kind_vnc;
    Color kind_rdp;
    Color kind_pemu;
    Color scrim;

    static const Colors& dark();

    /// A lifted variant of `color` for hover: mixed a little towards white, alpha kept.
    static Color lift(const Color& color);
    /// `color` mixed towards white by `amount` (0 keeps it, 1 is white; clamped), alpha kept.
    static Color lift(const Color& color, double amount);
};

/// The terminal's colours: background, default foreground and the 256 indexed colours
/// (16 system colours, the 6×6×6 cube, 24 greys).
struct TerminalPalette {
    Color background;
    Color foreground;
    std::array<Color, 256> indexed;

    static const TerminalPalette& dark();
};

/// A theme colour at alpha `a`: the colour's bytes with the alpha clamped to 0..1, scaled to a
/// byte and truncated, so every alpha is a multiple of 1/255.
Color with_alpha(const Color& color, double a);

} // namespace pemu_ui
