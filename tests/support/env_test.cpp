/*
 * Checks that support::env_text returns a variable only when its bytes are valid UTF-8, while
 * env_bytes returns the raw bytes, and that is_valid_utf8 rejects overlong, surrogate,
 * out-of-range, truncated and stray-continuation sequences.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/Env.h"

TEST(Env, TellsUnsetAndInvalidUtf8FromText) {
    ::unsetenv("REMOTE_TEST_ENV");
    EXPECT_FALSE(support::env_text("REMOTE_TEST_ENV").has_value());
    EXPECT_FALSE(support::env_bytes("REMOTE_TEST_ENV").has_value());

    ::setenv("REMOTE_TEST_ENV", "", 1);
    // A set but empty variable is present as an empty string, distinct from unset.
    EXPECT_EQ(support::env_text("REMOTE_TEST_ENV"), "");

    ::setenv("REMOTE_TEST_ENV", "caf\xC3\xA9", 1);
    EXPECT_EQ(support::env_text("REMOTE_TEST_ENV"), "caf\xC3\xA9");

    ::setenv("REMOTE_TEST_ENV", "bad\xFF", 1);
    // Invalid bytes make env_text answer nothing while env_bytes still returns them.
    EXPECT_FALSE(support::env_text("REMOTE_TEST_ENV").has_value());
    EXPECT_EQ(support::env_bytes("REMOTE_TEST_ENV"), "bad\xFF");
    ::unsetenv("REMOTE_TEST_ENV");
}

TEST(Env, Utf8Validation) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    constexpr Case kCases[] = {
        {"plain", true},          {"\xE2\x82\xAC", true},     {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},      // overlong
        {"\xED\xA0\x80", false},  // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xE2\x82", false},      // truncated
        {"\x80", false},          // lone continuation
    };
    for (const auto& c : kCases) {
        // Labels any failing expectation with that case's bytes.
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(support::is_valid_utf8(c.bytes), c.valid);
    }
}
