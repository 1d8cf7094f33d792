/*
 * Tests DeviceAddresses, a table from endpoint id text to a host and port, read from lines that
 * each hold an id and an address. parse keeps each good entry in by_id. For each line it cannot
 * use, it lists a problem prefixed with the file name and line number. load reads a file under a
 * size limit, and default_path follows the configuration folder taken from the environment. id_of
 * builds ids from seeds of one repeated byte, giving each test distinct, well-formed ids to write.
 */
#include "platform/relay/DeviceAddresses.h"

#include <gtest/gtest.h>

#include "fixtures/ScopedEnv.h"
#include "fixtures/TestSupport.h"

namespace {

using pemu_ui::relay::DeviceAddresses;

// The same byte always gives the same id, so a test can rebuild a key it wrote earlier.
std::string id_of(std::uint8_t byte) {
    pemu_endpoint::EndpointId::Bytes seed{};
    seed.fill(byte);
    return pemu_endpoint::EndpointId::from_secret_seed(seed).to_string();
}

TEST(DeviceAddresses, ReadsEntriesAndNamesEveryMalformedLine) {
    const std::string a = id_of(1);
    const std::string b = id_of(2);
    std::string upper = id_of(3);
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string text = "# devices\n"
                             "\n" +
                             a + " 192.168.1.20:5000\n" +          // 3
                             "  " + b + "\t[fe80::1]:7000  \r\n" + // 4: spaces, tab, CRLF
                             a + " 10.0.0.1:1\n" +                 // 5: a repeated id; the first wins
                             upper + " phone.local:5000\n" +       // 6: upper-case digits
                             "deadbeef 10.0.0.2:5000\n" +          // 7: not an id
                             id_of(4) + "\n" +                     // 8: no address
                             id_of(5) + " 10.0.0.3\n" +            // 9: no port
                             id_of(6) + " 10.0.0.3:70000\n";       // 10: port out of range
    const auto table = DeviceAddresses::parse(text, "/cfg/device-addresses");
    EXPECT_EQ(table.by_id.size(), 3U);
    EXPECT_EQ(table.by_id.at(a), "192.168.1.20:5000");
    EXPECT_EQ(table.by_id.at(b), "[fe80::1]:7000");
    // The entry written in upper case is found under the id's own to_string form, so parse stores
    // ids in that form.
    EXPECT_EQ(table.by_id.at(id_of(3)), "phone.local:5000");
    // Problems come in file order, each starting with the path and its line number.
    ASSERT_EQ(table.problems.size(), 4U) << testing::PrintToString(table.problems);
    const char* lines[] = {":7:", ":8:", ":9:", ":10:"};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_TRUE(table.problems[i].starts_with(std::string("/cfg/device-addresses") + lines[i]))
            << table.problems[i];
    }
}

TEST(DeviceAddresses, MissingFileIsEmptyAndAnOversizedOneIsRefused) {
    test_support::TempDir dir;
    auto missing = DeviceAddresses::load(dir.file("none"));
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_TRUE(missing->by_id.empty());
    // One byte over kMaxFileBytes makes load fail.
    test_support::write_file(dir.file("huge"), std::string(DeviceAddresses::kMaxFileBytes + 1, '#'));
    EXPECT_FALSE(DeviceAddresses::load(dir.file("huge")));
}

TEST(DeviceAddresses, DefaultPathFollowsTheConfigFolder) {
    const struct {
        const char* config;
        const char* expected;
    } cases[] = {
        {"/etc/me", "/etc/me/pemu/device-addresses"},
        {nullptr, "/home/me/.config/pemu/device-addresses"},
        {"relative", "/home/me/.config/pemu/device-addresses"},
    };
    test_support::ScopedEnv home("HOME", "/home/me");
    // Each case's ScopedEnv lasts one iteration. An XDG_CONFIG_HOME given as nullptr or as a
    // relative path yields the HOME/.config path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        test_support::ScopedEnv config("XDG_CONFIG_HOME", c.config);
        EXPECT_EQ(DeviceAddresses::default_path(), c.expected);
    }
}

} // namespace
