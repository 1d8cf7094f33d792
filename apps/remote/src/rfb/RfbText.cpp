#include "rfb/RfbText.h"

#include <vector>

namespace remote::rfb {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

/// The length of the well-formed sequence starting at `p` (1 to 4), or the length of its
/// maximal ill-formed prefix as a negative number (at least one byte is always consumed).
int sequence_length(const std::uint8_t* p, std::size_t available) {
    const std::uint8_t lead = p[0];
    if (lead < 0x80) {
        return 1;
    }
    int need = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (index >= available) {
            return -i;
        }
        const std::uint8_t byte = p[index];
        const std::uint8_t lo = i == 1 ? low : 0x80;
        const std::uint8_t hi = i == 1 ? high : 0xBF;
        if (byte < lo || byte > hi) {
            return -i;
        }
    }
    return need + 1;
}

/// Drops an incomplete character left at the end of a cut prefix.
std::size_t trim_to_boundary(std::span<const std::uint8_t> bytes) {
    std::size_t end = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const std::uint8_t byte = bytes[bytes.size() - back];
        if ((byte & 0xC0) != 0x80) {
            const std::size_t start = bytes.size() - back;
            if (byte >= 0xC0 && sequence_length(bytes.data() + start, back) < 0) {
                end = start;
            }
            break;
        }
    }
    return end;
}

} // namespace

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int length = sequence_length(bytes.data() + i, bytes.size() - i);
        if (length > 0) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(length));
            i += static_cast<std::size_t>(length);
        } else {
            out += kReplacement;
            i += static_cast<std::size_t>(-length);
        }
    }
    return out;
}

RfbResult<std::string> read_reason_string(RfbReader& reader) {
    auto length = read_u32(reader);
    if (!length) {
        return rfb_fail(length.error());
    }
    const bool cut = *length > kReasonKeptBytes;
    std::vector<std::uint8_t> kept(cut ? kReasonKeptBytes : *length);
    if (auto r = reader.read_exact(kept); !r) {
        return rfb_fail(r.error());
    }
    if (cut) {
        if (auto r = skip_bytes(reader, *length - kReasonKeptBytes); !r) {
            return rfb_fail(r.error());
        }
        kept.resize(trim_to_boundary(kept));
    }
    return decode_utf8_lossy(kept);
}

} // namespace remote::rfb
