/*
 * Converts link messages to and from their plaintext wire form: one type byte, then fixed-width
 * big-endian fields or raw bytes. encode writes each variant with put_u32 and put_f64.
 * decode_host_message and decode_client_message switch on the type byte, check the exact size
 * before Reader reads any field, and then range-check the values. A wrong-direction, truncated or
 * out-of-range message therefore becomes an error instead of a value. message_name maps a
 * variant's index to its name for logs.
 */
#include "platform/link/Messages.h"

#include <bit>
#include <cmath>
#include <string_view>

#include "support/Overloaded.h"
#include "support/Utf8.h"

namespace pemu_link {

namespace {

// Type bytes. Host and client types come from different ranges, so a message sent the wrong
// way round is refused instead of being read as something else.
enum Type : std::uint8_t {
    kWaiting = 0x01,
    kConnected = 0x02,
    kFrame = 0x03,
    kDisconnected = 0x04,
    // Client types start at 0x41. Each decode switch lists only its own direction's values, so a
    // client byte sent to decode_host_message reaches the default branch.
    kInput = 0x41,
    kKeyFrameRequest = 0x42,
    kClose = 0x43,
};

// Type byte, width and height: 1 + 4 + 4 = 9 bytes.
constexpr std::size_t kConnectedBytes = 1 + 4 + 4;
// Type, kind, x, y, down, code and flag: 1 + 1 + 8 + 8 + 1 + 4 + 1 = 24 bytes.
constexpr std::size_t kInputBytes = 1 + 1 + 8 + 8 + 1 + 4 + 1;
// decode_input accepts any kind byte from 0 up to this value.
constexpr std::uint8_t kMaxInputKind =
    static_cast<std::uint8_t>(pemu_ui::relay::DeviceInput::Kind::PressHint);
// A reason byte above this value is refused.
constexpr std::uint8_t kMaxReason = static_cast<std::uint8_t>(host::Disconnected::Reason::Other);

// Writes the most significant byte first, so 0x01020304 becomes 01 02 03 04.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void put_f64(std::vector<std::uint8_t>& out, double value) {
    // bit_cast keeps the exact IEEE bit pattern, and the bytes go out most significant first like
    // put_u32.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
}

// Reads fields front to back from a message whose size the caller already checked.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uint8_t u8() { return m_bytes[m_at++]; }
    // Rebuilds the value most significant byte first, mirroring put_u32; there are no bounds
    // checks here.
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | m_bytes[m_at++];
        }
        return value;
    }
    double f64() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits = (bits << 8) | m_bytes[m_at++];
        }
        return std::bit_cast<double>(bits);
    }

  private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

support::Result<host::Message> decode_connected(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kConnectedBytes) {
        return support::fail("Connected message has the wrong size");
    }
    Reader reader(bytes);
    // Skips the type byte the caller's switch already matched.
    reader.u8();
    const std::uint32_t width = reader.u32();
    const std::uint32_t height = reader.u32();
    // Each side must lie in 1 .. kMaxScreenSide; for example 20000 × 100 or 0 × 600 is refused.
    if (width == 0 || height == 0 || width > kMaxScreenSide || height > kMaxScreenSide) {
        return support::fail("Connected message announces an impossible screen size");
    }
    return host::Connected{width, height};
}

support::Result<host::Message> decode_disconnected(std::span<const std::uint8_t> bytes) {
    // Size runs from 2 (type and reason, no text) to 2 + kMaxReasonBytes. The size() < 2 test
    // comes first, so the subtraction cannot wrap.
    if (bytes.size() < 2 || bytes.size() - 2 > kMaxReasonBytes) {
        return support::fail("Disconnected message has the wrong size");
    }
    // Refusing bytes above the last reason means the static_cast below always names a declared
    // enumerator.
    if (bytes[1] > kMaxReason) {
        return support::fail("Disconnected message has an unknown reason");
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data() + 2), bytes.size() - 2);
    if (!support::is_valid_utf8(text)) {
        return support::fail("Disconnected message text is not UTF-8");
    }
    // Control characters are removed only after the UTF-8 check, so without_controls sees valid
    // text.
    return host::Disconnected{static_cast<host::Disconnected::Reason>(bytes[1]),
                              support::without_controls(text)};
}

support::Result<client::Message> decode_input(std::span<const std::uint8_t> bytes) {
    using pemu_ui::relay::DeviceInput;
    if (bytes.size() != kInputBytes) {
        return support::fail("Input message has the wrong size");
    }
    Reader reader(bytes);
    reader.u8();
    const std::uint8_t kind = reader.u8();
    const double x = reader.f64();
    const double y = reader.f64();
    const std::uint8_t down = reader.u8();
    const std::uint32_t code = reader.u32();
    const std::uint8_t flag = reader.u8();
    // down and flag must be exactly 0 or 1, so the bool conversions below lose nothing and any
    // other byte is an error.
    if (kind > kMaxInputKind || down > 1 || flag > 1) {
        return support::fail("Input message has an out-of-range field");
    }
    // NaN and infinities are refused, so only finite coordinates reach DeviceInput.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return support::fail("Input message has a coordinate that is not a finite number");
    }
    return client::Input{DeviceInput{static_cast<DeviceInput::Kind>(kind), x, y, down == 1, code, flag == 1}};
}

// The longest prefix of `text` that fits kMaxReasonBytes without splitting a character, so a
// long reason is shortened instead of making the peer refuse the whole message.
std::string_view reason_prefix(std::string_view text) {
    if (text.size() <= kMaxReasonBytes) {
        return text;
    }
    std::size_t end = kMaxReasonBytes;
    // A byte whose top two bits are 10 continues a UTF-8 character, so the cut steps back to that
    // character's lead byte. For example, with a 3-byte character at 1023..1025, text[1024] is a
    // continuation byte, so end becomes 1023 and the prefix drops the whole character.
    while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

} // namespace

std::vector<std::uint8_t> encode(const host::Message& message) {
    std::vector<std::uint8_t> out;
    std::visit(support::Overloaded{
                   [&](const host::Waiting&) { out.push_back(kWaiting); },
                   [&](const host::Connected& connected) {
                       out.push_back(kConnected);
                       put_u32(out, connected.width);
                       put_u32(out, connected.height);
                   },
                   [&](const host::Frame& frame) {
                       // Reserves the exact size up front: one type byte plus the picture.
                       out.reserve(1 + frame.bytes.size());
                       out.push_back(kFrame);
                       out.insert(out.end(), frame.bytes.begin(), frame.bytes.end());
                   },
                   [&](const host::Disconnected& disconnected) {
                       // Shortening here keeps the encoded text within the size
                       // decode_disconnected accepts.
                       const auto text = reason_prefix(disconnected.text);
                       out.reserve(2 + text.size());
                       out.push_back(kDisconnected);
                       out.push_back(static_cast<std::uint8_t>(disconnected.reason));
                       out.insert(out.end(), text.begin(), text.end());
                   },
               },
               message);
    return out;
}

std::vector<std::uint8_t> encode(const client::Message& message) {
    std::vector<std::uint8_t> out;
    std::visit(support::Overloaded{
                   [&](const client::Input& input) {
                       const auto& in = input.input;
                       out.push_back(kInput);
                       out.push_back(static_cast<std::uint8_t>(in.kind));
                       put_f64(out, in.x);
                       put_f64(out, in.y);
                       // Booleans travel as exactly 0 or 1, the only values decode_input accepts.
                       out.push_back(in.down ? 1 : 0);
                       put_u32(out, in.code);
                       out.push_back(in.flag ? 1 : 0);
                   },
                   [&](const client::KeyFrameRequest&) { out.push_back(kKeyFrameRequest); },
                   [&](const client::Close&) { out.push_back(kClose); },
               },
               message);
    return out;
}

support::Result<host::Message> decode_host_message(std::span<const std::uint8_t> bytes) {
    // Checked before bytes[0] is read.
    if (bytes.empty()) {
        return support::fail("empty message");
    }
    switch (bytes[0]) {
    case kWaiting:
        if (bytes.size() != 1) {
            return support::fail("Waiting message has the wrong size");
        }
        return host::Waiting{};
    case kConnected:
        return decode_connected(bytes);
    case kFrame:
        // A Frame must carry at least one byte of picture. Since size() is at least 1 here, size()
        // - 1 cannot wrap.
        if (bytes.size() == 1 || bytes.size() - 1 > kMaxFrameBytes) {
            return support::fail("Frame message has the wrong size");
        }
        // Copies the payload without its type byte. The copy is bounded by the size check above,
        // so it never exceeds the input.
        return host::Frame{std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end())};
    case kDisconnected:
        return decode_disconnected(bytes);
    default:
        return support::fail("unknown message type from the host");
    }
}

support::Result<client::Message> decode_client_message(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return support::fail("empty message");
    }
    switch (bytes[0]) {
    case kInput:
        return decode_input(bytes);
    case kKeyFrameRequest:
    // Both one-byte messages share the size check and are told apart afterwards.
    case kClose:
        if (bytes.size() != 1) {
            return support::fail("message from the window has the wrong size");
        }
        if (bytes[0] == kClose) {
            return client::Close{};
        }
        return client::KeyFrameRequest{};
    default:
        return support::fail("unknown message type from the window");
    }
}

const char* message_name(const host::Message& message) {
    // The order must match host::Message's alternatives, because index() selects the entry (index
    // 0 is Waiting).
    constexpr const char* kNames[] = {"Waiting", "Connected", "Frame", "Disconnected"};
    return kNames[message.index()];
}

const char* message_name(const client::Message& message) {
    // Same rule for client::Message: Input, KeyFrameRequest, Close.
    constexpr const char* kNames[] = {"Input", "KeyFrameRequest", "Close"};
    return kNames[message.index()];
}

} // namespace pemu_link
