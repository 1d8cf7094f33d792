#include "platform/link/Messages.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace pemu_link;
using pemu_ui::relay::DeviceInput;

TEST(LinkMessages, EveryMessageRoundTrips) {
    const std::vector<host::Message> host_messages = {
        host::Waiting{},
        host::Connected{1080, 2400},
        host::Frame{{0, 0, 0, 1, 0x67, 0x42}},
        host::Disconnected{host::Disconnected::Reason::Refused, ""},
        host::Disconnected{host::Disconnected::Reason::Other,
                           "Bildschirm gesperrt \xe2\x80\x94 sp\xc3\xa4ter"},
    };
    for (const auto& message : host_messages) {
        SCOPED_TRACE(message_name(message));
        auto decoded = decode_host_message(encode(message));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, message);
    }
    const std::vector<client::Message> client_messages = {
        client::Input{DeviceInput::motion(541.0, -0.25)},
        client::Input{DeviceInput::button(true, pemu_ui::relay::kButtonLeft)},
        client::Input{DeviceInput::key(false, 0xFFFFFFFF)},
        client::Input{DeviceInput::press_hint()},
        client::KeyFrameRequest{},
        client::Close{},
    };
    for (const auto& message : client_messages) {
        SCOPED_TRACE(message_name(message));
        auto decoded = decode_client_message(encode(message));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, message);
    }
}

std::vector<std::uint8_t> with_byte(std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

TEST(LinkMessages, MalformedHostMessagesAreRefused) {
    const auto connected = encode(host::Message{host::Connected{640, 400}});
    auto too_wide = encode(host::Message{host::Connected{kMaxScreenSide + 1, 400}});
    auto long_reason = encode(host::Message{host::Disconnected{host::Disconnected::Reason::Other, "x"}});
    long_reason.resize(2 + kMaxReasonBytes + 1, 'x');
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"unknown type", {0x7f}},
        {"client type sent by a host", encode(client::Message{client::Close{}})},
        {"Waiting with a tail", {0x01, 0x00}},
        {"Connected cut short", std::vector<std::uint8_t>(connected.begin(), connected.end() - 1)},
        {"Connected zero width", encode(host::Message{host::Connected{0, 400}})},
        {"Connected too wide", too_wide},
        {"Frame without bytes", {0x03}},
        {"Disconnected without reason", {0x04}},
        {"Disconnected unknown reason", {0x04, 0x09}},
        {"Disconnected text not UTF-8", {0x04, 0x02, 0xc3, 0x28}},
        {"Disconnected text too long", long_reason},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_host_message(c.bytes));
    }
}

TEST(LinkMessages, MalformedClientMessagesAreRefused) {
    const auto motion = encode(client::Message{client::Input{DeviceInput::motion(1, 2)}});
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"host type sent by a window", encode(host::Message{host::Waiting{}})},
        {"Input cut short", std::vector<std::uint8_t>(motion.begin(), motion.end() - 1)},
        {"Input with a tail",
         [&] {
             auto b = motion;
             b.push_back(0);
             return b;
         }()},
        {"Input unknown kind", with_byte(motion, 1, 4)},
        {"Input down not boolean", with_byte(motion, 18, 2)},
        {"Input flag not boolean", with_byte(motion, 23, 2)},
        {"Input x not a number",
         encode(client::Message{client::Input{DeviceInput::motion(std::nan(""), 0)}})},
        {"Input y infinite", encode(client::Message{client::Input{
                                 DeviceInput::motion(0, std::numeric_limits<double>::infinity())}})},
        {"Close with a tail", {0x43, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_client_message(c.bytes));
    }
}

TEST(LinkMessages, LongReasonIsShortenedOnACharacterBoundary) {
    // 'ä' is two bytes; an odd limit position would fall inside one if cut blindly.
    std::string text = "x";
    while (text.size() < kMaxReasonBytes + 10) {
        text += "\xc3\xa4";
    }
    auto decoded = decode_host_message(
        encode(host::Message{host::Disconnected{host::Disconnected::Reason::Other, text}}));
    ASSERT_TRUE(decoded) << decoded.error();
    const auto& shortened = std::get<host::Disconnected>(*decoded).text;
    EXPECT_LE(shortened.size(), kMaxReasonBytes);
    EXPECT_TRUE(text.starts_with(shortened));
}

} // namespace
