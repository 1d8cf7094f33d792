/*
 * Decodes UTF-8 one scalar value at a time and builds repair and boundary stepping on that
 * decoder. Every invalid case reports length 1, so callers always advance by at least one byte and
 * resynchronise on the next one.
 */
#include "platform/ui/Utf8Text.h"

#include "support/Utf8.h"

namespace pemu_ui::utf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

} // namespace

Decoded decode(std::string_view text, std::size_t index) {
    if (index >= text.size()) {
        return Decoded{kReplacement, 1, false};
    }
    const auto lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x80) {
        return Decoded{lead, 1, true};
    }
    std::size_t length = 0;
    char32_t scalar = 0;
    char32_t minimum = 0;
    // The lead byte's high bits fix the length and its low bits start the value; minimum is the
    // smallest value that needs this length, which rejects overlong forms such as C0 80.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        return Decoded{kReplacement, 1, false};
    }
    // A sequence cut off by the end of the text counts as one bad byte.
    if (text.size() - index < length) {
        return Decoded{kReplacement, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[index + i]);
        if (!is_continuation(byte)) {
            return Decoded{kReplacement, 1, false};
        }
        scalar = (scalar << 6) | (byte & 0x3F);
    }
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        return Decoded{kReplacement, 1, false};
    }
    return Decoded{scalar, length, true};
}

std::string repaired(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each bad byte becomes its own U+FFFD: a three-byte sequence cut to two bytes gives two
    // replacements, because the orphaned continuation byte is invalid on its own.
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode(text, i);
        if (d.valid) {
            out.append(text.substr(i, d.length));
        } else {
            support::append_utf8(out, kReplacement);
        }
        i += d.length;
    }
    return out;
}

std::size_t next_boundary(std::string_view text, std::size_t index) {
    if (index >= text.size()) {
        return text.size();
    }
    return index + decode(text, index).length;
}

std::size_t previous_boundary(std::string_view text, std::size_t index) {
    if (index == 0) {
        return 0;
    }
    // Floors the byte just before index: for "a" followed by a two-byte character, index 3 floors
    // byte 2 to 1.
    return floor_boundary(text, std::min(index, text.size()) - 1);
}

std::size_t floor_boundary(std::string_view text, std::size_t index) {
    if (index >= text.size()) {
        return text.size();
    }
    // A valid scalar is at most four bytes long, so its start lies at most three bytes back.
    for (std::size_t back = 0; back < 4 && back <= index; ++back) {
        const std::size_t start = index - back;
        if (!is_continuation(static_cast<unsigned char>(text[start]))) {
            const Decoded d = decode(text, start);
            // A sequence that does not reach index leaves index as a stray byte that forms its own
            // boundary.
            return start + d.length > index ? start : index;
        }
    }
    // Only reached through four continuation bytes in a row, so index stands alone.
    return index;
}

std::size_t byte_index_of_scalar(std::string_view text, std::size_t count) {
    std::size_t index = 0;
    // Malformed bytes count as one scalar each, since next_boundary steps over them singly.
    for (std::size_t n = 0; n < count && index < text.size(); ++n) {
        index = next_boundary(text, index);
    }
    return index;
}

} // namespace pemu_ui::utf8
