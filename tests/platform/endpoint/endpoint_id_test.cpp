/*
 * Tests EndpointId against a published test vector: a 32-byte secret seed must derive the vector's
 * public key, printed as 64 lowercase hex digits or in groups of four. Derived ids round-trip
 * through parse. parse accepts surrounding white space, Unicode spaces included, and either case.
 * It refuses wrong lengths, non-hex and inner characters, prefixes, and values that are not usable
 * curve points, always with a message. trim_white_space is checked on its own.
 */
#include "platform/endpoint/EndpointId.h"

#include <array>
#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace {

using pemu_endpoint::EndpointId;

// RFC 8032, section 7.1, test 1: a secret seed and the public key it derives.
constexpr EndpointId::Bytes kRfcSeed = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                        0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                        0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
constexpr const char* kRfcPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST(EndpointId, DerivesTheRfcPublicKeyFromItsSeed) {
    const auto id = EndpointId::from_secret_seed(kRfcSeed);
    EXPECT_EQ(id.to_string(), kRfcPublic);
    EXPECT_EQ(id.bytes()[0], 0xd7);
    EXPECT_EQ(id.bytes()[31], 0x1a);
    // Sixteen groups of four hex digits separated by single spaces.
    EXPECT_EQ(id.to_grouped_string(),
              "d75a 9801 82b1 0ab7 d54b fed3 c964 073a 0ee1 72f3 daa6 2325 af02 1a68 f707 511a");
}

TEST(EndpointId, OwnTextFormRoundTripsForRepeatedByteSeeds) {
    // Whatever the seed, the derived key prints as 64 lowercase hex digits that parse back to an
    // equal id.
    for (int value : {0x00, 0x11, 0x42, 0xa5, 0xff}) {
        SCOPED_TRACE(value);
        EndpointId::Bytes seed{};
        seed.fill(static_cast<std::uint8_t>(value));
        const auto id = EndpointId::from_secret_seed(seed);
        const auto text = id.to_string();
        ASSERT_EQ(text.size(), 64U);
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
        const auto parsed = EndpointId::parse(text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, id);
    }
}

struct Case {
    const char* name;
    std::string text;
    bool ok;
};

TEST(EndpointId, ParseAcceptsSurroundingSpaceAndEitherCaseOnly) {
    const std::string key = kRfcPublic;
    std::string upper = key;
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::string inner = key;
    // Index 10 becomes a space, so the length stays at 64 and only the inner space can cause the
    // refusal.
    inner[10] = ' ';
    const Case cases[] = {
        {"plain", key, true},
        {"upper case", upper, true},
        {"spaces and tabs", " \t" + key + " \n", true},
        {"no-break and ideographic spaces", "\u00a0" + key + "\u3000", true},
        {"empty", "", false},
        {"blank", "   ", false},
        {"63 digits", key.substr(0, 63), false},
        {"65 digits", key + "0", false},
        {"non-hex digit", "g" + key.substr(1), false},
        {"inner space", inner, false},
        {"prefixed", "0x" + key.substr(2), false},
        {"zero-width space is not white space", "\u200b" + key, false},
        // Small-order points are on the curve but belong to no key pair.
        {"identity point", "01" + std::string(62, '0'), false},
        {"all zero (order 4)", std::string(64, '0'), false},
        // y = 2^255 - 1 is not reduced modulo the field prime.
        {"non-canonical", std::string(62, 'f') + "7f", false},
        // y = 2 gives no square root for x: the point is not on the curve.
        {"not on the curve", "02" + std::string(62, '0'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = EndpointId::parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error());
        if (parsed && c.ok) {
            // Every accepted spelling must decode to the same key bytes, so case and trimmed white
            // space make no difference.
            EXPECT_EQ(parsed->to_string(), kRfcPublic);
        }
        if (!parsed) {
            // A refusal always carries a non-empty message.
            EXPECT_FALSE(parsed.error().empty());
        }
    }
}

TEST(EndpointId, TrimLeavesInnerTextAlone) {
    EXPECT_EQ(pemu_endpoint::trim_white_space("  a b \r\n"), "a b");
    // A text made only of line separators trims to empty, so these count as white space too.
    EXPECT_EQ(pemu_endpoint::trim_white_space("\u2028\u2028"), "");
    EXPECT_EQ(pemu_endpoint::trim_white_space(""), "");
}

} // namespace
