#pragma once

// The List page's measures and texts that do not depend on where a row is painted: row sizes
// for a text scale, why a profile cannot connect here, the target line and the header summary.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "actions/ConnectionProfile.h"
#include "app/RowMetrics.h"
#include "platform/ui/Scene.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/Theme.h"

namespace remote::app {

/// The metrics at the renderer's text scale, reusing `cached` when it was measured at that scale.
RowMetrics row_metrics_for(pemu_ui::TextRenderer& text, const RowMetrics& cached);

/// Rows stack their buttons under the text when the scaled row would not fit the width.
inline constexpr double kStackedRowWidth = 620;
[[nodiscard]] inline bool rows_stacked(double text_scale, double content_width) {
    return text_scale * kStackedRowWidth > content_width;
}

/// Where the list should scroll so that row `index` of `count` is wholly visible, moving the
/// least from `offset`. Uses the sizes of the last layout; the width that decides stacking is
/// the window's width less the rail and margins, as the content had when the keys were bound.
struct ScrollTarget {
    const RowMetrics& metrics;
    double text_scale = 1.0;
    double bounds_width = 0;
    double list_top = 0;
    double bottom = 0;
};
double scroll_into_view(const ScrollTarget& target, std::size_t index, std::size_t count, double offset);

/// Why a profile cannot connect here, as its row's chip says it; none when it can.
struct Blocker {
    std::string_view label;
    bool warning = true; ///< warning colour; otherwise muted
};
std::optional<Blocker> connection_blocker(const actions::ConnectionProfile& profile);

/// The kind as a short label ("SSH", "VNC", "RDP", "Pemu") and a long one ("Pemu device").
std::string_view kind_short_label(actions::ConnectionKind kind);
std::string_view kind_long_label(actions::ConnectionKind kind);

/// An endpoint id cut to its first 12 characters and "…" when it is longer.
std::string short_endpoint(std::string_view endpoint);

/// The target line of a row: a device's shortened endpoint, host[:port], user@ for SSH.
std::string target_text(const actions::ConnectionProfile& profile);

/// "N saved · N online", with "· N connectable here" when some profile cannot connect.
std::string list_summary(std::span<const actions::ConnectionProfile> profiles);

} // namespace remote::app
