/*
 * Makes random request ids and converts them to and from hexadecimal text, two digits per byte,
 * high half first.
 */
#include "platform/ui/control/RequestIdText.h"

#include "support/Hex.h"
#include "support/Random.h"

namespace pemu_ui::control {

RequestId fresh_request_id() {
    RequestId id{};
    support::fill_random(id.data(), id.size());
    return id;
}

std::string request_id_text(const RequestId& id) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string out;
    out.reserve(id.size() * 2);
    for (const std::uint8_t byte : id) {
        // Byte 0xa7 gives 'a' then '7'; output digits are always lowercase.
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0f]);
    }
    return out;
}

std::optional<RequestId> parse_request_id(std::string_view text) {
    RequestId id{};
    // Any other length is refused before reading digits, which also keeps text[2 * i + 1] in
    // range.
    if (text.size() != id.size() * 2) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int high = support::hex_digit_value(text[2 * i]);
        const int low = support::hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // The pair "a0" gives 10 * 16 + 0 = 160.
        id[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return id;
}

} // namespace pemu_ui::control
