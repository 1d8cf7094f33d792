#include "support/Utf8.h"

#include <algorithm>

namespace support {

namespace {

bool is_continuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

std::uint8_t byte_at(std::string_view text, std::size_t index) {
    return static_cast<std::uint8_t>(text[index]);
}

} // namespace

Utf8Decoded decode_utf8(std::string_view text, std::size_t index) {
    if (index >= text.size()) {
        return Utf8Decoded{};
    }
    const Utf8Lead lead = utf8_lead(byte_at(text, index));
    if (lead.length == 0) {
        return Utf8Decoded{};
    }
    char32_t scalar = lead.bits;
    // Each byte that still fits the sequence joins the ill-formed subpart if the sequence
    // breaks off later, so a failure reports how far the sequence got.
    for (std::size_t i = 1; i < lead.length; ++i) {
        if (index + i >= text.size()) {
            return Utf8Decoded{kReplacementCharacter, i, false};
        }
        const std::uint8_t byte = byte_at(text, index + i);
        const std::uint8_t lower = i == 1 ? lead.second_lower : std::uint8_t{0x80};
        const std::uint8_t upper = i == 1 ? lead.second_upper : std::uint8_t{0xBF};
        if (byte < lower || byte > upper) {
            return Utf8Decoded{kReplacementCharacter, i, false};
        }
        scalar = (scalar << 6) | (byte & 0x3Fu);
    }
    return Utf8Decoded{scalar, lead.length, true};
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (byte_at(bytes, i) < 0x80) {
            ++i; // the common case, without the full decode
            continue;
        }
        const Utf8Decoded d = decode_utf8(bytes, i);
        if (!d.valid) {
            return false;
        }
        i += d.length;
    }
    return true;
}

bool is_single_scalar(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    const Utf8Decoded d = decode_utf8(text, 0);
    return d.valid && d.length == text.size();
}

std::string without_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto unit = decode_utf8(text, at);
        const bool control = unit.scalar < 0x20 || (unit.scalar >= 0x7F && unit.scalar < 0xA0);
        if (!control) {
            out.append(text.substr(at, unit.length));
        }
        at += unit.length;
    }
    return out;
}

std::string repair_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Decoded d = decode_utf8(text, i);
        if (d.valid) {
            out.append(text.substr(i, d.length));
        } else {
            append_utf8(out, kReplacementCharacter);
        }
        i += d.length;
    }
    return out;
}

std::vector<std::string_view> split_utf8_units(std::string_view text) {
    std::vector<std::string_view> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = decode_utf8(text, i).length;
        out.push_back(text.substr(i, length));
        i += length;
    }
    return out;
}

std::size_t next_utf8_boundary(std::string_view text, std::size_t index) {
    if (index >= text.size()) {
        return text.size();
    }
    return index + decode_utf8(text, index).length;
}

std::size_t previous_utf8_boundary(std::string_view text, std::size_t index) {
    if (index == 0 || text.empty()) {
        return 0;
    }
    return floor_utf8_boundary(text, std::min(index, text.size()) - 1);
}

std::size_t floor_utf8_boundary(std::string_view text, std::size_t index) {
    if (index >= text.size()) {
        return text.size();
    }
    // Every byte that is not a continuation byte starts a unit, and a unit never reaches past
    // the next such byte, so only the nearest one before `index` can cover it. A unit is at
    // most four bytes long, so that byte lies at most three bytes back; a continuation byte
    // that no unit covers is a unit of its own.
    for (std::size_t back = 0; back < kMaxUtf8SequenceBytes && back <= index; ++back) {
        const std::size_t start = index - back;
        if (!is_continuation(byte_at(text, start))) {
            return start + decode_utf8(text, start).length > index ? start : index;
        }
    }
    return index;
}

std::size_t utf8_byte_index_of_unit(std::string_view text, std::size_t count) {
    std::size_t index = 0;
    for (std::size_t n = 0; n < count && index < text.size(); ++n) {
        index = next_utf8_boundary(text, index);
    }
    return index;
}

std::size_t utf8_complete_length(std::string_view text) {
    for (std::size_t back = 1; back < kMaxUtf8SequenceBytes && back <= text.size(); ++back) {
        const std::size_t start = text.size() - back;
        if (is_continuation(byte_at(text, start))) {
            continue;
        }
        const Utf8Lead lead = utf8_lead(byte_at(text, start));
        const bool cut_off = lead.length > back && decode_utf8(text, start).length == back;
        return cut_off ? start : text.size();
    }
    return text.size();
}

} // namespace support
