/*
 * Turns server reason strings into UTF-8 text, keeping at most kReasonKeptBytes and skipping the
 * rest.
 */
#include "rfb/RfbText.h"

#include <string_view>
#include <vector>

#include "support/Utf8.h"

namespace remote::rfb {

namespace {

// Views the bytes as characters without copying them.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) { return support::repair_utf8(as_text(bytes)); }

RfbResult<std::string> read_reason_string(RfbReader& reader) {
    auto length = read_u32(reader);
    if (!length) {
        return rfb_fail(length.error());
    }
    // For example, a 100000-byte reason keeps 16384 bytes and skips the other 83616 through
    // skip_bytes.
    const bool cut = *length > kReasonKeptBytes;
    std::vector<std::uint8_t> kept(cut ? kReasonKeptBytes : *length);
    // The kept part is read first; a short read fails the whole string.
    if (auto r = reader.read_exact(kept); !r) {
        return rfb_fail(r.error());
    }
    if (cut) {
        if (auto r = skip_bytes(reader, *length - kReasonKeptBytes); !r) {
            return rfb_fail(r.error());
        }
        // The cut may fall inside a character; drop its first bytes rather than show them as U+FFFD.
        kept.resize(support::utf8_complete_length(as_text(kept)));
    }
    return decode_utf8_lossy(kept);
}

} // namespace remote::rfb
