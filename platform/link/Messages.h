#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/relay/DeviceInput.h"
#include "support/Result.h"

namespace pemu_link {

/// The largest encoded picture one Frame may carry. A key frame of a 4K screen at high quality
/// stays well below 2 MiB; 8 MiB leaves room for unusual content while still bounding what a
/// hostile host can make the window allocate for one message.
inline constexpr std::size_t kMaxFrameBytes = std::size_t{8} << 20;
/// The longest reason text a Disconnected message may carry, in bytes of UTF-8.
inline constexpr std::size_t kMaxReasonBytes = 1024;
/// The largest screen side a Connected message may announce.
inline constexpr std::uint32_t kMaxScreenSide = 16384;

/// Messages from the device host to the window.
namespace host {

/// The host has authenticated the window and is asking its user for consent.
struct Waiting {
    friend bool operator==(const Waiting&, const Waiting&) = default;
};
/// The user consented (or the shared screen changed size): the screen is width × height
/// pixels (each 1 .. kMaxScreenSide); the next Frame is a key frame of that size.
struct Connected {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Connected&, const Connected&) = default;
};
/// One H.264 access unit in Annex B form (at most kMaxFrameBytes).
struct Frame {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Frame&, const Frame&) = default;
};
/// The host ends the session; it closes the connection after sending this.
struct Disconnected {
    enum class Reason : std::uint8_t {
        Refused = 0,  ///< the user refused or withdrew consent ("Target revoked workspace control")
        Shutdown = 1, ///< the host is stopping ("Target disconnected")
        Other = 2,    ///< `text` says why (UTF-8, at most kMaxReasonBytes; decoding drops control characters)
    };
    Reason reason = Reason::Other;
    std::string text;
    friend bool operator==(const Disconnected&, const Disconnected&) = default;
};

using Message = std::variant<Waiting, Connected, Frame, Disconnected>;

} // namespace host

/// Messages from the window to the device host.
namespace client {

/// One input for the host's screen, in the device's own terms (see DeviceInput).
struct Input {
    pemu_ui::relay::DeviceInput input;
    friend bool operator==(const Input&, const Input&) = default;
};
/// The window lost pictures (or is new): the host should send a key frame soon.
struct KeyFrameRequest {
    friend bool operator==(const KeyFrameRequest&, const KeyFrameRequest&) = default;
};
/// The window ends the session; the host stops streaming and closes the connection.
struct Close {
    friend bool operator==(const Close&, const Close&) = default;
};

using Message = std::variant<Input, KeyFrameRequest, Close>;

} // namespace client

/// The plaintext of one message: a type byte and the fields in network byte order.
[[nodiscard]] std::vector<std::uint8_t> encode(const host::Message& message);
[[nodiscard]] std::vector<std::uint8_t> encode(const client::Message& message);

/// Reads the plaintext of one message. Refuses anything that is not exactly one well-formed
/// message of the direction: unknown types, wrong sizes, out-of-range values (sizes, input
/// kinds, non-finite coordinates, text that is not UTF-8 or too long). A Disconnected text
/// loses its control characters (C0, DEL, C1) here, so no caller shows the peer's escape
/// sequences or line breaks. Never allocates more than the input's own size.
[[nodiscard]] support::Result<host::Message> decode_host_message(std::span<const std::uint8_t> bytes);
[[nodiscard]] support::Result<client::Message> decode_client_message(std::span<const std::uint8_t> bytes);

/// The name of a message's variant ("Waiting", "Connected", "Frame", "Disconnected", "Input",
/// "KeyFrameRequest", "Close"), for logs.
[[nodiscard]] const char* message_name(const host::Message& message);
[[nodiscard]] const char* message_name(const client::Message& message);

} // namespace pemu_link
