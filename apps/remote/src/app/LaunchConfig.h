#pragma once

#include <array>
#include <string_view>

namespace remote::app {

inline constexpr std::string_view kAppId = "so.pemu.remote";
inline constexpr std::string_view kWindowTitle = "Remote";
inline constexpr double kInitialWidth = 1280;
inline constexpr double kInitialHeight = 800;

/// The named start-up states for visual review, in descriptor order.
inline constexpr std::array<std::string_view, 14> kReviewSurfaces = {
    "narrow",           "narrow-open",       "form",           "form-pemu",      "session-ssh",
    "session-vnc",      "session-rdp",       "session-pemu",   "session-connecting", "session-failed",
    "confirm-connect",  "confirm-delete",    "confirm-ssh-trust", "credential-ssh",
};

/// Sample mode is on only when PEMU_REMOTE_SAMPLE is set, valid text, and exactly "1".
bool sample_mode_requested();

} // namespace remote::app
