// Feeds arbitrary bytes to the reader of the host-key trust file, which anyone who can write to
// the user's state folder can shape. A store the reader accepts must be written back and read
// again unchanged, or trusting one more host would silently rewrite the other pins.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ssh/TrustStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto store = remote::ssh::parse_known_hosts(text);
    if (!store) {
        return 0;
    }
    // Text that is not UTF-8 cannot be written as JSON; the writer says so instead of failing
    // silently, which is all that is asked of it here.
    auto written = remote::ssh::serialize_known_hosts(*store);
    if (!written) {
        return 0;
    }
    auto again = remote::ssh::parse_known_hosts(*written);
    if (!again || !(*again == *store)) {
        std::abort();
    }
    return 0;
}
