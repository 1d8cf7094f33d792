/*
 * Computes the List page's measures and strings, none of which depend on where a row sits.
 * row_metrics_for measures text at the renderer's scale to get every row dimension and returns the
 * cached set when the scale is unchanged. scroll_into_view repeats the page's pitch and scroll_max
 * arithmetic to find an offset that brings a row into view. connection_blocker turns transport
 * availability into the chip labels that the metrics size for; both the rows and list_summary's
 * count use it.
 */
#include "app/pages/ListRows.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "actions/Availability.h"
#include "support/Utf8.h"

namespace remote::app {

namespace {

constexpr std::size_t kEndpointShown = 12;
constexpr auto kLabelWeight = pemu_ui::FontWeight::Semibold;

// Measuring "Hg" covers both ascender and descender, so the result is a full line height.
double line_height(pemu_ui::TextRenderer& text, double size) { return text.measure("Hg", size).height; }

double label_width(pemu_ui::TextRenderer& text, std::string_view label, double size) {
    return text.measure_weighted(label, size, kLabelWeight).width;
}

} // namespace

RowMetrics row_metrics_for(pemu_ui::TextRenderer& text, const RowMetrics& cached) {
    const double scale = text.text_scale();
    if (cached.text_scale == scale) {
        return cached;
    }
    RowMetrics m;
    m.text_scale = scale;
    // The name is drawn at row.y0+13, so the block is its line height plus that offset plus a 5
    // gap.
    m.name_block = line_height(text, 16) + 13 + 5;
    m.detail_block = line_height(text, 11) + 4;
    m.button_height = std::max(line_height(text, 13) + 12, 32.0);
    double action = label_width(text, "Connect", 13);
    // These labels must match connection_blocker's, so the Connect button and every blocker chip
    // share one width.
    for (const char* label : {"Needs access", "Not supported", "Fix profile"}) {
        action = std::max(action, label_width(text, label, 11.5));
    }
    m.action_width = std::max(action + 18, 100.0);
    m.edit_width = std::max(label_width(text, "Edit", 13) + 24, 76.0);
    m.text_height = m.name_block + m.detail_block + 16;
    // Wide rows are at least 72 high, and stacked rows add the button line and a 12 gap with a
    // floor of 116.
    m.row_wide = std::max(m.text_height, 72.0);
    m.row_stacked = std::max(m.text_height + m.button_height + 12, 116.0);
    return m;
}

// For example, with height 72 (pitch 80), index 5 and a 300 viewport at offset 0: top is 400 and
// 472 > 300, so the offset becomes 172, then it is clamped.
double scroll_into_view(const ScrollTarget& target, std::size_t index, std::size_t count, double offset) {
    constexpr double kRowGap = 8;
    constexpr double kRailAndMargins = 64;
    const bool stacked = rows_stacked(target.text_scale, target.bounds_width - kRailAndMargins);
    const double height = target.metrics.row_height(stacked);
    const double pitch = height + kRowGap;
    // At least one row high, so a row taller than the viewport is aligned by its top.
    const double viewport = std::max(target.bottom - target.list_top, height);
    const double top = pitch * static_cast<double>(index);
    if (offset > top) {
        offset = top;
    } else if (top + height > offset + viewport) {
        offset = top + height - viewport;
    }
    const double scroll_max = std::max(0.0, pitch * static_cast<double>(count) - kRowGap - viewport);
    return std::clamp(offset, 0.0, scroll_max);
}

std::optional<Blocker> connection_blocker(const actions::ConnectionProfile& profile) {
    switch (actions::availability(profile)) {
    case actions::TransportAvailability::Ready:
        return std::nullopt;
    case actions::TransportAvailability::NeedsCapability:
        return Blocker{"Needs access", true};
    case actions::TransportAvailability::BackendUnavailable:
        return Blocker{"Not supported", false};
    case actions::TransportAvailability::InvalidProfile:
        return Blocker{"Fix profile", true};
    }
    // Reached only for an availability value outside the enum.
    return std::nullopt;
}

std::string_view kind_short_label(actions::ConnectionKind kind) {
    switch (kind) {
    case actions::ConnectionKind::Ssh: return "SSH";
    case actions::ConnectionKind::Vnc: return "VNC";
    case actions::ConnectionKind::Rdp: return "RDP";
    case actions::ConnectionKind::Pemu: return "Pemu";
    }
    return "SSH";
}

std::string_view kind_long_label(actions::ConnectionKind kind) {
    return kind == actions::ConnectionKind::Pemu ? "Pemu device" : kind_short_label(kind);
}

// The byte index of the 12th unit keeps the cut on a UTF-8 boundary; shorter endpoints come back
// unchanged.
std::string short_endpoint(std::string_view endpoint) {
    const std::size_t cut = support::utf8_byte_index_of_unit(endpoint, kEndpointShown);
    if (cut < endpoint.size()) {
        return fmt::format("{}\u2026", endpoint.substr(0, cut));
    }
    return std::string(endpoint);
}

std::string target_text(const actions::ConnectionProfile& profile) {
    if (profile.kind == actions::ConnectionKind::Pemu) {
        return fmt::format("Pemu device {}", short_endpoint(profile.host));
    }
    // Port 0 means no port is shown.
    std::string target = profile.port != 0 ? fmt::format("{}:{}", profile.host, profile.port) : profile.host;
    if (profile.kind == actions::ConnectionKind::Ssh && !profile.user.empty()) {
        target = fmt::format("{}@{}", profile.user, target);
    }
    return target;
}

std::string list_summary(std::span<const actions::ConnectionProfile> profiles) {
    const auto online = std::count_if(profiles.begin(), profiles.end(),
                                      [](const auto& p) { return p.presence == actions::Presence::Online; });
    const auto connectable = std::count_if(profiles.begin(), profiles.end(),
                                           [](const auto& p) { return !connection_blocker(p).has_value(); });
    // An empty span counts 0 == 0 and gets the short form, "0 saved · 0 online".
    if (static_cast<std::size_t>(connectable) == profiles.size()) {
        return fmt::format("{} saved \u00b7 {} online", profiles.size(), online);
    }
    return fmt::format("{} saved \u00b7 {} online \u00b7 {} connectable here", profiles.size(), online, connectable);
}

} // namespace remote::app
