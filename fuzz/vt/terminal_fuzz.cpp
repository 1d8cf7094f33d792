// libFuzzer target: arbitrary bytes, split at a point the input chooses, fed to a small terminal.
// The terminal must never crash, never leave its invariants, and act the same whatever the split.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vt/Terminal.h"

namespace {

bool same_screen(const remote::vt::Terminal& a, const remote::vt::Terminal& b) {
    if (!(a.cursor() == b.cursor()) || !(a.pen() == b.pen()) || a.title() != b.title() ||
        a.alternate_screen() != b.alternate_screen() || a.scrollback_size() != b.scrollback_size()) {
        return false;
    }
    for (std::size_t row = 0; row < a.rows(); ++row) {
        const auto left = a.cells(row);
        const auto right = b.cells(row);
        for (std::size_t col = 0; col < left.size(); ++col) {
            if (!(left[col] == right[col])) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t split = data[0] % size;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    remote::vt::Terminal whole(13, 5);
    whole.feed(bytes);
    remote::vt::Terminal parts(13, 5);
    parts.feed(bytes.first(std::min(split, bytes.size())));
    parts.feed(bytes.subspan(std::min(split, bytes.size())));
    if (whole.cursor().x > whole.cols() || whole.cursor().y >= whole.rows() || !same_screen(whole, parts)) {
        std::abort();
    }
    return 0;
}
