#include "vt/CharWidth.h"

#include <utf8proc.h>

namespace remote::vt {

int char_width(char32_t c) {
    if (c < 0x7F) {
        return 1;
    }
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

} // namespace remote::vt
