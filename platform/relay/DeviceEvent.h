#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace pemu_ui::relay {

/// Why the relay or the device ended a session.
struct DisconnectReason {
    enum class Kind : std::uint8_t {
        TargetRevoked,      ///< "Target revoked workspace control"
        TargetDisconnected, ///< "Target disconnected"
        RelayDisconnected,  ///< "Encrypted relay disconnected"
        ControlClosed,      ///< "Workspace control closed"
        Other,              ///< carries its own text
    };

    Kind kind = Kind::Other;
    std::string detail; ///< the text of an Other reason

    static DisconnectReason of(Kind kind) { return {kind, {}}; }
    static DisconnectReason other(std::string text) { return {Kind::Other, std::move(text)}; }

    /// The sentence shown to the user for this reason.
    [[nodiscard]] std::string text() const;

    friend bool operator==(const DisconnectReason&, const DisconnectReason&) = default;
};

/// An event from the relay for the session `session_id`, delivered to the application on
/// the UI thread in the order the relay produced it.
struct DeviceEvent {
    /// The relay is still setting the session up (consent, route).
    struct Waiting {
        friend bool operator==(const Waiting&, const Waiting&) = default;
    };
    /// The device accepted; its screen is `width` by `height` pixels.
    struct Connected {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        friend bool operator==(const Connected&, const Connected&) = default;
    };
    /// One encoded picture of the device's screen: one H.264 access unit in Annex B form.
    struct Frame {
        std::vector<std::uint8_t> bytes;
        friend bool operator==(const Frame&, const Frame&) = default;
    };
    /// The session ended.
    struct Disconnected {
        DisconnectReason reason;
        friend bool operator==(const Disconnected&, const Disconnected&) = default;
    };

    std::uint64_t session_id = 0;
    std::variant<Waiting, Connected, Frame, Disconnected> value;

    friend bool operator==(const DeviceEvent&, const DeviceEvent&) = default;
};

/// The event's variant name: "Waiting", "Connected", "Frame" or "Disconnected".
[[nodiscard]] const char* device_event_name(const DeviceEvent& event);

} // namespace pemu_ui::relay
