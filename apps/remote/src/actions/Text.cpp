#include "actions/Text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "platform/endpoint/EndpointId.h"
#include "support/Utf8.h"

namespace remote::actions {

namespace {

// A locale object of its own, so lower-casing neither depends on nor changes the process's
// global locale. glibc always provides C.UTF-8 with the full Unicode case tables; should it
// be missing, only ASCII letters are lower-cased.
locale_t utf8_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return locale;
}

// Decodes the UTF-8 sequence at `text[i]`; returns its length, or 0 when it is malformed.
std::size_t decode(std::string_view text, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (b & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    out = value;
    return length;
}


char32_t lower_code_point(char32_t value) {
    if (value >= 'A' && value <= 'Z') {
        return value - 'A' + 'a';
    }
    if (value < 0x80) {
        return value;
    }
    const locale_t locale = utf8_locale();
    if (locale == locale_t{}) {
        return value;
    }
    const wint_t lowered = towlower_l(static_cast<wint_t>(value), locale);
    return static_cast<char32_t>(lowered);
}

} // namespace

std::string_view trim_text(std::string_view text) {
    return pemu_endpoint::trim_white_space(text);
}

std::string lower_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t value = 0;
        const std::size_t length = decode(text, i, value);
        if (length == 0) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        support::append_utf8(out, lower_code_point(value));
        i += length;
    }
    return out;
}

} // namespace remote::actions
