/*
 * Splits UTF-8 text into per-scalar slices by reading each lead byte's length, and tests whether a
 * string is exactly one scalar.
 */
#include "platform/doc/Utf8.h"

#include "support/Env.h"

namespace pemu_ui::doc {

std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    // Bytes from 0xF8 upward are counted as one byte, so the split still moves forward.
    return 1;
}

std::vector<std::string_view> split_scalars(std::string_view text) {
    std::vector<std::string_view> out;
    // Each piece is at least one byte, so the byte count bounds the number of pieces.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = utf8_sequence_length(static_cast<unsigned char>(text[i]));
        // A sequence cut short at the end of the text becomes a shorter final piece instead of
        // reading past the end.
        if (i + len > text.size()) {
            len = text.size() - i;
        }
        out.push_back(text.substr(i, len));
        i += len;
    }
    return out;
}

bool is_single_scalar(std::string_view text) {
    // The lead byte's length must cover the whole string, so "ab" fails even though it is valid
    // UTF-8.
    return !text.empty() && support::is_valid_utf8(text) &&
           utf8_sequence_length(static_cast<unsigned char>(text[0])) == text.size();
}

} // namespace pemu_ui::doc
