// Feeds arbitrary text to the endpoint id reader, which reads ids typed or pasted by the user
// and ids the relay announces. An accepted id must be the trimmed text read as hexadecimal,
// and its text form must read back as the same id.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/endpoint/EndpointId.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto id = pemu_endpoint::EndpointId::parse(text);
    if (!id) {
        return 0;
    }
    const std::string canonical = id->to_string();
    const std::string_view trimmed = pemu_endpoint::trim_white_space(text);
    if (trimmed.size() != canonical.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(trimmed[i])) != canonical[i]) {
            std::abort();
        }
    }
    auto again = pemu_endpoint::EndpointId::parse(canonical);
    if (!again || !(*again == *id)) {
        std::abort();
    }
    return 0;
}
