// The one UTF-8 decoder: where each unit ends, which sequences are well-formed, and how text
// from outside is repaired.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/Utf8.h"

namespace {

// The UTF-8 encoding of U+FFFD, the replacement character repair_utf8 writes for each ill-formed
// subpart.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Builds `count` back-to-back replacement characters (3 gives 9 bytes), so expected repairs read
// as text plus a count.
std::string replacements(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += kFffd;
    }
    return out;
}

TEST(Utf8Decode, ScalarLengthAndValidity) {
    struct Case {
        const char* name;
        std::string_view bytes;
        char32_t scalar;
        std::size_t length;
        bool valid;
    };
    using namespace std::string_view_literals;
    // Each case is one unit decoded from offset 0, and an invalid unit decodes as 0xFFFD. Its
    // length is 1 when the lead byte or the byte after it can never be valid, and otherwise the
    // length of the well-formed prefix before the input ends or another byte interrupts it, for
    // example 2 for a three-byte unit cut after two bytes.
    constexpr Case kCases[] = {
        {"ascii", "A", U'A', 1, true},
        {"nul", "\0"sv, 0, 1, true},
        {"smallest two-byte", "\xC2\x80", 0x80, 2, true},
        {"largest two-byte", "\xDF\xBF", 0x7FF, 2, true},
        {"smallest three-byte", "\xE0\xA0\x80", 0x800, 3, true},
        {"last before surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
        {"first after surrogates", "\xEE\x80\x80", 0xE000, 3, true},
        {"smallest four-byte", "\xF0\x90\x80\x80", 0x10000, 4, true},
        {"largest scalar", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"lone continuation", "\x80", 0xFFFD, 1, false},
        {"overlong two-byte lead C0", "\xC0\xAF", 0xFFFD, 1, false},
        {"overlong two-byte lead C1", "\xC1\xBF", 0xFFFD, 1, false},
        {"overlong three-byte", "\xE0\x80\xAF", 0xFFFD, 1, false},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
        {"high surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
        {"low surrogate", "\xED\xBF\xBF", 0xFFFD, 1, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
        {"lead F5", "\xF5\x80\x80\x80", 0xFFFD, 1, false},
        {"byte FF", "\xFF", 0xFFFD, 1, false},
        {"two-byte cut by the end", "\xC3", 0xFFFD, 1, false},
        {"three-byte cut by the end", "\xE2\x82", 0xFFFD, 2, false},
        {"four-byte cut by the end", "\xF0\x9F\x98", 0xFFFD, 3, false},
        {"three-byte broken by ascii", "\xE2\x82" "A", 0xFFFD, 2, false},
        {"four-byte broken by a new lead", "\xF0\x9F\xC3\xA9", 0xFFFD, 2, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const support::Utf8Decoded d = support::decode_utf8(c.bytes, 0);
        EXPECT_EQ(d.scalar, c.scalar);
        EXPECT_EQ(d.length, c.length);
        EXPECT_EQ(d.valid, c.valid);
        // Each case holds a single unit, so the whole string is valid exactly when that unit is
        // valid and spans all its bytes.
        EXPECT_EQ(support::is_valid_utf8(c.bytes), c.valid && c.length == c.bytes.size());
    }
    // Decoding at an offset equal to the size gives an invalid result of length 1.
    const support::Utf8Decoded past_end = support::decode_utf8("ab", 2);
    EXPECT_FALSE(past_end.valid);
    EXPECT_EQ(past_end.length, 1U) << "a caller stepping by length must still advance";
}

TEST(Utf8Decode, ValidationCoversEveryPosition) {
    EXPECT_TRUE(support::is_valid_utf8(""));
    EXPECT_TRUE(support::is_valid_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"));
    EXPECT_FALSE(support::is_valid_utf8("valid start then \xED\xA0\x80"));
    EXPECT_FALSE(support::is_valid_utf8("ends mid-character \xE2\x82"));
    // is_single_scalar needs one valid scalar spanning the whole string, so empty text, two
    // scalars, a cut unit and an overlong form all fail.
    EXPECT_TRUE(support::is_single_scalar("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(support::is_single_scalar(""));
    EXPECT_FALSE(support::is_single_scalar("ab"));
    EXPECT_FALSE(support::is_single_scalar("\xF0\x9F\x98"));
    EXPECT_FALSE(support::is_single_scalar("\xC0\x80"));
}

// One U+FFFD per maximal ill-formed subpart: the vectors of the Unicode recommended practice
// and the cases our text sources produce.
TEST(Utf8Repair, ReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Overlong, surrogate and out-of-range forms get one replacement per byte because no prefix of
    // them is well-formed, while a truncated but well-formed prefix becomes a single replacement.
    // Five- and six-byte forms are not UTF-8, so each of their 11 bytes is replaced.
    const Case kCases[] = {
        {"valid text is untouched", "h\xC3\xA9 \xF0\x9F\x98\x80", "h\xC3\xA9 \xF0\x9F\x98\x80"},
        {"stray continuation", "a\x80" "b", "a" + replacements(1) + "b"},
        {"overlong slash: each byte", "\xC0\xAF", replacements(2)},
        {"surrogate: each byte", "\xED\xA0\x80", replacements(3)},
        {"above U+10FFFF: each byte", "\xF4\x90\x80\x80", replacements(4)},
        {"truncated at the end: one", "x\xF0\x9F", "x" + replacements(1)},
        {"truncated before ascii: one", "\xE2\x82" "A", replacements(1) + "A"},
        {"known vector", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + replacements(3) + "b" + replacements(1) + "c" + replacements(2) + "d"},
        {"five- and six-byte forms", "\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80", replacements(11)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string repaired = support::repair_utf8(c.in);
        EXPECT_EQ(repaired, c.out);
        // Whatever the input, the repaired text must itself validate.
        EXPECT_TRUE(support::is_valid_utf8(repaired));
    }
}

TEST(Utf8Boundaries, StepOverWholeUnits) {
    // Byte offsets: a at 0, the two-byte é at 1, the four-byte emoji at 3, z at 7, size 8.
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z"; // a é 😀 z
    EXPECT_EQ(support::next_utf8_boundary(text, 0), 1U);
    EXPECT_EQ(support::next_utf8_boundary(text, 1), 3U);
    // From 3 one step covers the whole four-byte unit to 7; at the end, 8, the step stays at 8.
    EXPECT_EQ(support::next_utf8_boundary(text, 3), 7U);
    EXPECT_EQ(support::next_utf8_boundary(text, 8), 8U);
    // Stepping back from 7 lands on 3, the start of the emoji, never inside it.
    EXPECT_EQ(support::previous_utf8_boundary(text, 7), 3U);
    EXPECT_EQ(support::previous_utf8_boundary(text, 3), 1U);
    EXPECT_EQ(support::previous_utf8_boundary(text, 0), 0U);
    // Flooring moves a position inside a unit to that unit's start (5 to 3, 2 to 1) and clamps a
    // position past the end to the size (99 to 8).
    EXPECT_EQ(support::floor_utf8_boundary(text, 5), 3U);
    EXPECT_EQ(support::floor_utf8_boundary(text, 2), 1U);
    EXPECT_EQ(support::floor_utf8_boundary(text, 99), 8U);
    // Unit 2, counting from 0, is the emoji at byte 3; a unit index past the last gives the size.
    EXPECT_EQ(support::utf8_byte_index_of_unit(text, 2), 3U);
    EXPECT_EQ(support::utf8_byte_index_of_unit(text, 9), 8U);
}

// Stepping forwards, stepping backwards, flooring and splitting must agree on the same units,
// malformed ones included, or a cursor could land inside a character.
TEST(Utf8Boundaries, AllWalksAgreeOnMalformedText) {
    const std::string samples[] = {
        "a\xE2\x82" "b\x80\x80\xF0\x9F\x98\x80\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE2\x82\xAC",
        "\xF0\x9F\x98",
        "\x80\x80\x80\x80\x80\xC3",
    };
    for (const std::string& text : samples) {
        // The repaired text is used as the label so the trace prints as valid text.
        SCOPED_TRACE(support::repair_utf8(text));
        // Collects every boundary from 0 by stepping forward until the size is reached.
        std::vector<std::size_t> forward{0};
        while (forward.back() < text.size()) {
            forward.push_back(support::next_utf8_boundary(text, forward.back()));
        }
        // Collects boundaries from the size back to 0; reversed, they must equal the forward list.
        std::vector<std::size_t> backward{text.size()};
        while (backward.back() > 0) {
            backward.push_back(support::previous_utf8_boundary(text, backward.back()));
        }
        EXPECT_EQ(std::vector<std::size_t>(backward.rbegin(), backward.rend()), forward);

        const auto units = support::split_utf8_units(text);
        // n units need n + 1 boundaries, counting both 0 and the size.
        ASSERT_EQ(units.size() + 1, forward.size());
        for (std::size_t u = 0; u < units.size(); ++u) {
            // Each unit is a view into `text` itself, starting at its boundary and ending at the
            // next one.
            EXPECT_EQ(units[u].data(), text.data() + forward[u]);
            EXPECT_EQ(units[u].size(), forward[u + 1] - forward[u]);
            for (std::size_t i = forward[u]; i < forward[u + 1]; ++i) {
                // Every byte inside a unit must floor to that unit's start.
                EXPECT_EQ(support::floor_utf8_boundary(text, i), forward[u]) << "byte " << i;
            }
        }
    }
}

TEST(Utf8Boundaries, CompleteLengthDropsOnlyACharacterCutByTheEnd) {
    struct Case {
        const char* name;
        std::string_view text;
        std::size_t complete;
    };
    // utf8_complete_length drops only a tail that is a well-formed prefix that more bytes could
    // finish. A tail that can never become valid, such as an always-invalid lead, a surrogate
    // start or stray continuations, is counted so repair can replace it.
    constexpr Case kCases[] = {
        {"empty", "", 0},
        {"whole characters", "a\xC3\xA9", 3},
        {"two-byte cut", "a\xC3", 1},
        {"three-byte cut after two", "a\xE2\x82", 1},
        {"four-byte cut after three", "a\xF0\x9F\x98", 1},
        {"whole four-byte", "a\xF0\x9F\x98\x80", 5},
        {"ill-formed tail is kept for repair", "a\xC0", 2},
        {"surrogate start is kept for repair", "a\xED\xA0", 3},
        {"stray continuations are kept", "a\x80\x80\x80\x80", 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(support::utf8_complete_length(c.text), c.complete);
    }
}

TEST(Utf8Encode, RoundTripsThroughTheDecoder) {
    // Scalars at each edge of the encoded lengths and around the surrogate range, plus 0xFFFD and
    // 0xFFFF.
    constexpr char32_t kScalars[] = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
    for (const char32_t c : kScalars) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c));
        std::string encoded;
        support::append_utf8(encoded, c);
        const support::Utf8Decoded d = support::decode_utf8(encoded, 0);
        EXPECT_TRUE(d.valid);
        EXPECT_EQ(d.scalar, c);
        // The decoder must consume exactly the bytes append_utf8 wrote.
        EXPECT_EQ(d.length, encoded.size());
    }
}

} // namespace
