/*
 * Checks support::Uuid end to end. new_v4 must set the version and variant bits and give distinct
 * values over 64 draws. parse must accept hyphenated, bare hex, braced and urn-prefixed text in
 * any letter case, and to_string must give back one lowercase hyphenated form. Malformed text must
 * parse to an empty optional.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/Uuid.h"

using support::Uuid;

TEST(Uuid, NewV4HasVersionAndVariantBitsAndDiffers) {
    std::set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        Uuid id = Uuid::new_v4();
        EXPECT_EQ(id.version(), 4);
        // Masking byte 8 with 0xC0 keeps its top two bits, and 0x80 means they read binary 10, the
        // RFC 4122 variant.
        EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
        seen.insert(id);
    }
    // The set drops equal ids, so a size of 64 means every one of the 64 draws differed.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, ParsesEveryFormToTheSameLowercaseText) {
    constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    constexpr const char* kForms[] = {
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
    };
    for (const char* form : kForms) {
        SCOPED_TRACE(form);
        auto parsed = Uuid::parse(form);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->to_string(), kCanonical);
    }
}

TEST(Uuid, RejectsMalformedTexts) {
    // Braces and the urn prefix are each accepted only around the hyphenated form, and no
    // surrounding whitespace is tolerated.
    constexpr const char* kBad[] = {
        "",
        "67e55044-10b1-426f-9247-bb680e5fe0c",    // one digit short
        "67e55044-10b1-426f-9247-bb680e5fe0c8a",  // one digit long
        "67e55044_10b1-426f-9247-bb680e5fe0c8",   // wrong separator
        "67e5504-410b1-426f-9247-bb680e5fe0c8",   // hyphen misplaced
        "g7e55044-10b1-426f-9247-bb680e5fe0c8",   // not hex
        "{67e55044-10b1-426f-9247-bb680e5fe0c8",  // unclosed brace
        "{67e5504410b1426f9247bb680e5fe0c8}",     // braces need hyphens
        " 67e55044-10b1-426f-9247-bb680e5fe0c8",  // leading space
        "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
    };
    for (const char* text : kBad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Uuid::parse(text).has_value());
    }
}
