/*
 * Exercises parse_host_options and parse_listen_address. It covers every option in both its
 * separate-value and --opt=value forms, the listen address shapes that are accepted and refused,
 * errors that name the offending argument, and --help with the usage text. Failures come back as a
 * result whose error() string is searched for the argument's name.
 */
#include <gtest/gtest.h>

#include "host/HostOptions.h"

namespace remote::host {
namespace {

// A well-formed endpoint id for --allow, 64 lowercase hex characters; dropping its first character
// gives the too-short case below.
constexpr const char* kPeer = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST(HostOptions, ReadsEveryOptionInBothForms) {
    auto options = parse_host_options({"--display", ":7", "--listen=127.0.0.1:0", "--name", "desk",
                                       "--allow", kPeer, "--allow=" + std::string(kPeer)});
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_EQ(options->display, ":7");
    EXPECT_EQ(options->listen, (ListenAddress{"127.0.0.1", 0}));
    EXPECT_EQ(options->name, "desk");
    // Both --allow forms add to the list rather than replace it, so the same id given twice yields
    // two entries.
    ASSERT_EQ(options->allow.size(), 2U);
    EXPECT_EQ(options->allow[0].to_string(), kPeer);
    EXPECT_FALSE(options->help);
}

TEST(HostOptions, ListenAddressForms) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        std::uint16_t port;
    };
    // IPv6 literals need brackets, so a bare ::1:5000 is refused; a port must be present, all
    // digits and within 0..65535, and the host part must not be empty, bracketed or not.
    constexpr Case kCases[] = {
        {"127.0.0.1:0", true, "127.0.0.1", 0},
        {"[::1]:65535", true, "::1", 65535},
        {"localhost:47600", true, "localhost", 47600},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:12a", false, "", 0},
        {":5000", false, "", 0},
        {"::1:5000", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {"[]:5000", false, "", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_listen_address(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*parsed, (ListenAddress{c.address, c.port}));
        }
    }
}

TEST(HostOptions, RefusesBadArgumentsWithTheirName) {
    struct Case {
        std::vector<std::string> args;
        const char* named;
    };
    // Names are refused when empty, 64 characters long (63 passes, see HelpAndUsage), containing a
    // newline, or holding a byte that is not valid UTF-8.
    const Case cases[] = {
        {{"--display"}, "--display"},
        {{"--display="}, "--display"},
        {{"--allow", "not-an-id"}, "--allow"},
        {{"--allow", std::string(kPeer).substr(1)}, "--allow"},
        {{"--name", ""}, "--name"},
        {{"--name", std::string(64, 'a')}, "--name"},
        {{"--name", "a\nb"}, "--name"},
        {{"--name", "\xff"}, "--name"},
        {{"--listen", "nowhere"}, "--listen"},
        {{"--verbose"}, "--verbose"},
        {{"extra"}, "extra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        auto parsed = parse_host_options(c.args);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_NE(parsed.error().find(c.named), std::string::npos) << parsed.error();
    }
}

TEST(HostOptions, HelpAndUsage) {
    auto parsed = parse_host_options({"--help"});
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->help);
    EXPECT_TRUE(host_usage().starts_with("usage: remote-device-host"));
    // The longest accepted name, one character under the 64 refused above.
    EXPECT_TRUE(parse_host_options({"--name", std::string(63, 'a')}).has_value());
}

} // namespace
} // namespace remote::host
