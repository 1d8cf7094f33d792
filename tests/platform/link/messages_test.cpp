/*
 * Checks the link's message encoding against byte sequences written out by hand, in both
 * directions: each host and client message must encode to its fixed bytes and decode back to an
 * equal value. Further tables feed malformed input, one defect per case, and expect both decoders
 * to refuse it. Disconnect reasons get their own tests. The decoder strips control characters only
 * after the length limit has been applied to the bytes as received. Encoding a reason that is too
 * long shortens it to a prefix that still decodes.
 */
#include "platform/link/Messages.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace pemu_link;
using namespace std::string_view_literals;
using pemu_ui::relay::DeviceInput;
using Bytes = std::vector<std::uint8_t>;

// A byte vector written as a string literal, for messages that carry text.
Bytes bytes_of(std::string_view text) {
    // Each char becomes one byte, so multi-byte UTF-8 text appears in the vector exactly as it is
    // encoded.
    return Bytes(text.begin(), text.end());
}

// Every message against the bytes the other side reads, written out by hand: the wire format is
// fixed, so an encoder and a decoder that drifted together must still fail here.
TEST(LinkMessages, HostMessagesHaveTheirFixedBytes) {
    // Each case pairs a message with its exact encoding. Numbers are big-endian: Connected{1080,
    // 2400} is 0x00000438 then 0x00000960 after the type byte 0x02. A Disconnected carries its
    // reason as one byte (Refused 0, Shutdown 1, Other 2), and text follows only for Other.
    const struct {
        host::Message message;
        Bytes bytes;
    } cases[] = {
        {host::Waiting{}, {0x01}},
        {host::Connected{1080, 2400}, {0x02, 0x00, 0x00, 0x04, 0x38, 0x00, 0x00, 0x09, 0x60}},
        {host::Frame{{0, 0, 0, 1, 0x67, 0x42}}, {0x03, 0x00, 0x00, 0x00, 0x01, 0x67, 0x42}},
        {host::Disconnected{host::Disconnected::Reason::Refused, ""}, {0x04, 0x00}},
        {host::Disconnected{host::Disconnected::Reason::Shutdown, ""}, {0x04, 0x01}},
        {host::Disconnected{host::Disconnected::Reason::Other,
                            "Bildschirm gesperrt \xe2\x80\x94 sp\xc3\xa4ter"},
         bytes_of("\x04\x02"
                  "Bildschirm gesperrt \xe2\x80\x94 sp\xc3\xa4ter"sv)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(message_name(c.message));
        // Both directions are checked per case: the encoding must match byte for byte, and
        // decoding those same bytes must give back an equal message, so a field lost on either
        // side shows here.
        EXPECT_EQ(encode(c.message), c.bytes);
        auto decoded = decode_host_message(c.bytes);
        // ASSERT ends the test before *decoded would be read from a failed result, and prints the
        // decoder's error text with it.
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, c.message);
    }
}

TEST(LinkMessages, ClientMessagesHaveTheirFixedBytes) {
    // An Input is 24 bytes: type 0x41, then a kind byte (Motion 0, Button 1, Key 2, press hint 3),
    // then x and y as big-endian IEEE doubles at offsets 2 and 10. A down byte sits at 18, a
    // four-byte big-endian code at 19 to 22 and a flag byte at 23. Fields a kind does not use stay
    // zero.
    const struct {
        const char* name;
        client::Message message;
        Bytes bytes;
    } cases[] = {
        {"motion",
         client::Input{DeviceInput::motion(541.0, -0.25)},
         {0x41, 0x00,                                     // Input, kind Motion
          0x40, 0x80, 0xe8, 0x00, 0x00, 0x00, 0x00, 0x00, // x 541.0
          0xbf, 0xd0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // y -0.25
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},           // down, code, flag
        {"left button down",
         client::Input{DeviceInput::button(true, pemu_ui::relay::kButtonLeft)},
         {0x41, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x10, 0x00}},
        {"key up",
         client::Input{DeviceInput::key(false, 0xFFFFFFFF)},
         {0x41, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00}},
        {"press hint",
         client::Input{DeviceInput::press_hint()},
         {0x41, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"key frame request", client::KeyFrameRequest{}, {0x42}},
        {"close", client::Close{}, {0x43}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.message), c.bytes);
        auto decoded = decode_client_message(c.bytes);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, c.message);
    }
}

// A motion to (1, 2) with one byte changed, so each case differs from a good message in one field.
Bytes motion_with(std::size_t at, std::uint8_t value) {
    // 1.0 and 2.0 as big-endian doubles are 0x3ff0 and 0x4000 followed by zeros, at offsets 2 and
    // 10. Calling with (0, 0x41) rewrites the type byte with its own value and so yields the
    // unchanged message.
    Bytes bytes = {0x41, 0x00, 0x3f, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // at() throws on an offset past the 24 bytes instead of writing beyond the vector.
    bytes.at(at) = value;
    return bytes;
}

TEST(LinkMessages, MalformedHostMessagesAreRefused) {
    // Reason Other followed by kMaxReasonBytes + 1 filler bytes: one byte over the limit the
    // decoder accepts.
    Bytes long_reason = {0x04, 0x02};
    long_reason.resize(2 + kMaxReasonBytes + 1, 'x');
    // Width and height are four-byte big-endian values: 0x4001 is 16385, one past the largest
    // accepted 0x4000 (16384), and zero is refused for either side.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"unknown type", {0x7f}},
        {"client type sent by a host", {0x43}},
        {"Waiting with a tail", {0x01, 0x00}},
        {"Connected cut short", {0x02, 0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x01}},
        {"Connected with a tail", {0x02, 0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x01, 0x90, 0x00}},
        {"Connected zero width", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x90}},
        {"Connected zero height", {0x02, 0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x00, 0x00}},
        {"Connected too wide", {0x02, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x01, 0x90}},
        {"Connected too tall", {0x02, 0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x40, 0x01}},
        {"Frame without bytes", {0x03}},
        {"Disconnected without reason", {0x04}},
        {"Disconnected unknown reason", {0x04, 0x03}},
        {"Disconnected text not UTF-8", {0x04, 0x02, 0xc3, 0x28}},
        {"Disconnected text too long", long_reason},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only refusal is checked here, not which error text comes back.
        EXPECT_FALSE(decode_host_message(c.bytes));
    }
    // The largest screen is still a screen.
    EXPECT_TRUE(decode_host_message(Bytes{0x02, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00}));
}

TEST(LinkMessages, MalformedClientMessagesAreRefused) {
    // The unchanged motion is decoded first, so each case below is known to differ from a message
    // the decoder accepts.
    const Bytes motion = motion_with(0, 0x41);
    const auto good = decode_client_message(motion);
    ASSERT_TRUE(good) << good.error();
    ASSERT_EQ(*good, client::Message{client::Input{DeviceInput::motion(1, 2)}});
    Bytes with_tail = motion;
    with_tail.push_back(0);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"unknown type", {0x44}},
        {"host type sent by a window", {0x01}},
        {"Input cut short", Bytes(motion.begin(), motion.end() - 1)},
        {"Input with a tail", with_tail},
        {"Input unknown kind", motion_with(1, 4)},
        {"Input down not boolean", motion_with(18, 2)},
        {"Input flag not boolean", motion_with(23, 2)},
        {"Input x not a number",
         [] {
             // 0x7ff8 in the top two bytes with the rest zero is a quiet NaN as an IEEE double,
             // placed in x at offset 2.
             auto b = motion_with(2, 0x7f);
             b[3] = 0xf8;
             return b;
         }()},
        {"Input y infinite",
         [] {
             // 0x7ff0 followed by zeros is positive infinity, placed in y at offset 10.
             auto b = motion_with(10, 0x7f);
             b[11] = 0xf0;
             return b;
         }()},
        {"KeyFrameRequest with a tail", {0x42, 0x00}},
        {"Close with a tail", {0x43, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_client_message(c.bytes));
    }
}

// A reason comes from the network and ends up in the window and in diagnostics output: escape
// sequences, line breaks and other control characters must not survive decoding, while the
// printable text around them (any script) does.
TEST(LinkMessages, DisconnectTextLosesControlCharactersWhenDecoded) {
    // Only the control characters themselves go. In the terminal escape case the ESC and BEL bytes
    // vanish while the printable "[2J]0;owned" around them stays. Two-byte C1 controls are removed
    // whole, leaving no stray byte.
    const struct {
        const char* name;
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        {"plain", "Screen locked"sv, "Screen locked"sv},
        {"terminal escape", "\x1b[2J\x1b]0;owned\x07Screen locked"sv, "[2J]0;ownedScreen locked"sv},
        {"line breaks and tabs", "Screen\r\nlocked\t!"sv, "Screenlocked!"sv},
        {"NUL and DEL", "Scr\0een\x7f locked"sv, "Screen locked"sv},
        {"C1 controls",
         "Screen \xc2\x9b"
         "31m\xc2\x85locked"sv,
         "Screen 31mlocked"sv},
        {"other scripts kept", "sp\xc3\xa4ter \xe2\x80\x94 \xe7\x94\xbb\xe9\x9d\xa2"sv,
         "sp\xc3\xa4ter \xe2\x80\x94 \xe7\x94\xbb\xe9\x9d\xa2"sv},
        {"only controls", "\n\n\x1b"sv, ""sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Type 0x04 and reason Other, followed by the raw text, so the bytes reach the decoder
        // without passing through encode.
        Bytes bytes = {0x04, 0x02};
        bytes.insert(bytes.end(), c.text.begin(), c.text.end());
        auto decoded = decode_host_message(bytes);
        ASSERT_TRUE(decoded) << decoded.error();
        // get_if yields null when the decoded variant holds another message type, which the next
        // assertion reports by name.
        const auto* disconnected = std::get_if<host::Disconnected>(&*decoded);
        ASSERT_NE(disconnected, nullptr) << message_name(*decoded);
        EXPECT_EQ(disconnected->reason, host::Disconnected::Reason::Other);
        // Text made only of control characters decodes to an empty string, and the Disconnected is
        // still accepted.
        EXPECT_EQ(disconnected->text, c.shown);
    }
    // The limit still applies to what arrived, control characters included.
    Bytes padded = {0x04, 0x02};
    // Every padding byte is a line break that stripping would remove, yet the message is refused,
    // so the length check runs on the bytes as received, before stripping.
    padded.resize(2 + kMaxReasonBytes + 1, '\n');
    EXPECT_FALSE(decode_host_message(padded));
}

TEST(LinkMessages, LongReasonIsShortenedOnACharacterBoundary) {
    // 'ä' is two bytes; an odd limit position would fall inside one if cut blindly.
    std::string text = "x";
    // Starting with one byte puts every two-byte character at an odd offset (1, 3, 5, ...), so a
    // cut after any even count of bytes would land inside a character.
    while (text.size() < kMaxReasonBytes + 10) {
        text += "\xc3\xa4";
    }
    // The decoder refuses text over the limit (see the malformed cases), so this round trip
    // succeeds only because encode shortened the text.
    auto decoded = decode_host_message(
        encode(host::Message{host::Disconnected{host::Disconnected::Reason::Other, text}}));
    ASSERT_TRUE(decoded) << decoded.error();
    const auto& shortened = std::get<host::Disconnected>(*decoded).text;
    EXPECT_LE(shortened.size(), kMaxReasonBytes);
    // Being a prefix shows nothing was replaced. Decoding refuses text that is not UTF-8, so the
    // successful decode above already shows the cut fell between characters.
    EXPECT_TRUE(text.starts_with(shortened));
}

} // namespace
