#pragma once

// When a live SSH link drops (a network error, or keep-alives left unanswered), the session is
// made again within the same worker: the window keeps its session, the user sees
// "Reconnecting…" with a way to cancel, and the pauses between attempts grow so that a host
// that is down is not hammered.

#include <chrono>
#include <optional>

namespace remote::ssh {

/// The status message a reconnecting session shows while it is Connecting again.
inline constexpr const char* kReconnecting = "Reconnecting\u2026";

/// How keep-alives watch a quiet link and how a dropped one is retried. The defaults are the
/// product's; tests shorten them.
struct ReconnectPolicy {
    /// A keep-alive goes out after this long; one that sees no packet from the server by the
    /// next one counts as missed.
    std::chrono::milliseconds keepalive_interval{15'000};
    /// This many missed keep-alives in a row end the link.
    int keepalive_misses = 3;
    /// The pause before the first attempt; each later pause doubles, up to `longest_pause`.
    std::chrono::milliseconds first_pause{1'000};
    std::chrono::milliseconds longest_pause{30'000};
    /// Attempts before the session gives up and fails with the last attempt's reason; 0 turns
    /// reconnecting off, and a lost link then ends the session as a closed one does.
    int attempts = 8;

    /// The pause before attempt `attempt` (1 for the first); nothing once attempts are spent.
    [[nodiscard]] std::optional<std::chrono::milliseconds> pause_before(int attempt) const {
        if (attempt < 1 || attempt > attempts) {
            return std::nullopt;
        }
        auto pause = first_pause;
        for (int i = 1; i < attempt && pause < longest_pause; ++i) {
            pause *= 2;
        }
        return pause < longest_pause ? pause : longest_pause;
    }
};

} // namespace remote::ssh
