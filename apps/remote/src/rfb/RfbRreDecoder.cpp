/*
 * Decodes an RRE rectangle, sent as a 32-bit subrectangle count, a background pixel, then one
 * record per subrectangle holding a pixel and 16-bit x, y, width and height. Every record is read,
 * converted and checked against the count and pixel-work limits before anything is painted, so a
 * rejected rectangle leaves the framebuffer as it was. Painting fills the background first, then
 * each subrectangle offset from the rectangle's origin, with fill_rect clipping to the
 * framebuffer.
 */
#include <algorithm>
#include <fmt/format.h>
#include <vector>

#include "rfb/RfbDecoders.h"
#include "rfb/RfbUpdate.h"

namespace remote::rfb {

namespace {

/// Subrectangles are read in batches of this many records through one small buffer.
constexpr std::size_t kRreBatch = 4096;

struct Subrectangle {
    std::array<std::uint8_t, 4> colour{};
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

std::string pixel_work_message(const char* label) {
    return fmt::format("{} exceeds the pixel work limit", label);
}

/// Reads and checks every subrectangle before anything is painted.
RfbResult<std::vector<Subrectangle>> read_subrectangles(RfbReader& reader, const RfbPixelFormat& format,
                                                        std::uint32_t count) {
    const std::size_t bytes_per_pixel = format.bytes_per_pixel();
    // For example, 4-byte pixels give 12-byte records and a batch buffer of at most 48 KiB.
    const std::size_t record = bytes_per_pixel + 8;
    std::vector<std::uint8_t> batch(std::min<std::size_t>(count, kRreBatch) * record);
    std::vector<Subrectangle> subrectangles;
    // Capped so that a large count from the server reserves nothing it has not yet sent; the
    // vector grows as records arrive.
    subrectangles.reserve(std::min<std::size_t>(count, kRreBatch));
    std::uint64_t total = 0;
    for (std::uint32_t done = 0; done < count;) {
        const std::size_t n = std::min<std::size_t>(count - done, kRreBatch);
        if (auto r = reader.read_exact({batch.data(), n * record}); !r) {
            return rfb_fail(r.error());
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* p = batch.data() + i * record;
            Subrectangle sub;
            sub.colour = convert_pixel(format, p);
            p += bytes_per_pixel;
            sub.x = load_u16(p);
            sub.y = load_u16(p + 2);
            sub.width = load_u16(p + 4);
            sub.height = load_u16(p + 6);
            const std::uint64_t area = std::uint64_t{sub.width} * sub.height;
            if (area > kMaxRrePixelWork) {
                return protocol_fail(pixel_work_message("RRE subrectangle"));
            }
            // The running sum caps the total painting work, so many small subrectangles together
            // cannot pass the limit either.
            total += area;
            if (total > kMaxRrePixelWork) {
                return protocol_fail("RRE subrectangles exceed the pixel work limit");
            }
            subrectangles.push_back(sub);
        }
        done += static_cast<std::uint32_t>(n);
    }
    return subrectangles;
}

} // namespace

RfbResult<void> decode_rre(RfbReader& reader, RfbFramebuffer& fb, const RfbPixelFormat& format,
                           const RfbRect& rect) {
    auto count = read_u32(reader);
    if (!count) {
        return rfb_fail(count.error());
    }
    if (*count > kMaxRreSubrectangles) {
        return protocol_fail("RFB RRE update has too many subrectangles");
    }
    // The background alone is checked before its pixel is read.
    if (std::uint64_t{rect.width} * rect.height > kMaxRrePixelWork) {
        return protocol_fail(pixel_work_message("RRE background rectangle"));
    }
    std::array<std::uint8_t, 4> background_bytes{};
    if (auto r = reader.read_exact({background_bytes.data(), format.bytes_per_pixel()}); !r) {
        return r;
    }
    const auto background = convert_pixel(format, background_bytes.data());
    auto subrectangles = read_subrectangles(reader, format, *count);
    if (!subrectangles) {
        return rfb_fail(subrectangles.error());
    }
    // Subrectangles are painted after the background, in record order, so later ones overdraw
    // earlier ones.
    fill_rect(fb, rect.x, rect.y, rect.width, rect.height, background);
    for (const Subrectangle& sub : *subrectangles) {
        fill_rect(fb, saturating_add(rect.x, sub.x), saturating_add(rect.y, sub.y), sub.width, sub.height,
                  sub.colour);
    }
    return {};
}

} // namespace remote::rfb
