#include "vt/CharWidth.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include <utf8proc.h>

namespace remote::vt {

namespace {

int width_from_tables(char32_t c) {
    const auto code = static_cast<utf8proc_int32_t>(c);
    const int width = utf8proc_charwidth(code);
    if (width >= 2) {
        return 2;
    }
    if (width == 1) {
        return 1;
    }
    // Zero width: marks and format characters join the cell before them. Unassigned and
    // private-use characters take one cell so that they stay visible.
    switch (utf8proc_category(code)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_CF:
        return 0;
    default:
        return 1;
    }
}

// The Basic Multilingual Plane, where nearly all text lives, looked up once and kept at two
// bits a character (16 KiB): the library's lookup costs several times more than the rest of
// printing a character.
constexpr std::size_t kPlaneSize = 0x10000;

class PlaneWidths {
  public:
    PlaneWidths() {
        for (std::size_t c = 0; c < kPlaneSize; ++c) {
            const auto width = static_cast<std::uint8_t>(width_from_tables(static_cast<char32_t>(c)));
            m_bits[c / 4] = static_cast<std::uint8_t>(m_bits[c / 4] | (width << (2 * (c % 4))));
        }
    }
    [[nodiscard]] const std::uint8_t* bits() const { return m_bits.data(); }

  private:
    std::array<std::uint8_t, kPlaneSize / 4> m_bits{};
};

} // namespace

const std::uint8_t* plane_widths() {
    static const PlaneWidths kPlane; // built on first use; thread-safe initialisation
    return kPlane.bits();
}

int char_width(char32_t c) {
    if (c < 0x7F) {
        return 1;
    }
    if (c < kPlaneSize) {
        return plane_width(plane_widths(), c);
    }
    return width_from_tables(c);
}

} // namespace remote::vt
