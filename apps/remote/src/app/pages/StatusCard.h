#pragma once

// The card the Session page shows instead of a live view: while connecting, and when a
// session failed, ended or cannot start here.

#include <optional>
#include <string>
#include <vector>

#include "app/pages/PageContext.h"

namespace remote::app {

struct StatusCard {
    enum class Tone : std::uint8_t { Neutral, Warning, Error };

    std::string title;
    std::vector<std::string> lines;
    Tone tone = Tone::Neutral;
    bool offers_edit = false;
};

/// The card for `profile` with no session of its own ("Not connected").
StatusCard not_connected_card();
/// The card for a session of `kind` in `status`; nothing while Connected (the live view shows).
std::optional<StatusCard> status_card_for(const support::WorkerStatus& status, actions::ConnectionKind kind);

/// The first button a card offers besides "Back to list": trusting or forgetting a host key
/// the SSH session stopped at, else "Retry" after an error.
struct CardAction {
    std::string_view label;
    UiCommand command;
};
std::optional<CardAction> card_first_action(const StatusCard& card, const actions::ConnectionProfile& profile,
                                            const std::optional<ssh::HostKeyCheck>& host_key);

/// Paints `card` about `profile` centred in the content rectangle, with its buttons.
void paint_status_card(const AppView& view, PaintContext& ctx, const StatusCard& card,
                       const actions::ConnectionProfile& profile);

} // namespace remote::app
