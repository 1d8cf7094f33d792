#include "vt/Scrollback.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace remote::vt {

namespace {

// A line is one run of 32-bit words:
//   header      cell count (low 16 bits) and style-run count (high 16 bits)
//   cells       per cell the character (21 bits), its width (2 bits) and whether marks follow
//   runs        per run of equal style three words: first cell, bold, attributes and underline
//               style; the foreground; the background
//   marks       per cell flagged as carrying marks, its kMaxMarks marks
constexpr std::uint32_t kWidthShift = 21;
constexpr std::uint32_t kMarksFlag = 1u << 23;
constexpr std::uint32_t kCharMask = (1u << kWidthShift) - 1;
constexpr std::size_t kRunWords = 3;

std::uint32_t pack(const TerminalColor& color) {
    switch (color.kind) {
    case TerminalColor::Kind::Indexed:
        return (1u << 24) | color.index;
    case TerminalColor::Kind::Rgb:
        return (2u << 24) | (std::uint32_t{color.red} << 16) | (std::uint32_t{color.green} << 8) | color.blue;
    case TerminalColor::Kind::Default:
        break;
    }
    return 0;
}

TerminalColor unpack(std::uint32_t word) {
    switch (word >> 24) {
    case 1:
        return TerminalColor::indexed(static_cast<std::uint8_t>(word));
    case 2:
        return TerminalColor::rgb(static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
                                  static_cast<std::uint8_t>(word));
    default:
        return TerminalColor::default_color();
    }
}

std::uint32_t pack_flags(const TerminalCell& cell) {
    return (std::uint32_t{cell.attrs} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(cell.underline)} << 24) | (cell.bold ? 1u << 28 : 0u);
}

// A cell's style (colours, bold, attributes, underline style) lies in 13 consecutive bytes; two
// overlapping 8-byte loads compare it in two instructions instead of field by field. Colours
// whose unused fields differ compare unequal here and only start one more run.
constexpr std::size_t kStyleBegin = offsetof(TerminalCell, fg);
constexpr std::size_t kStyleEnd = offsetof(TerminalCell, underline) + sizeof(UnderlineStyle);
static_assert(offsetof(TerminalCell, bold) > kStyleBegin && offsetof(TerminalCell, bg) > kStyleBegin &&
              offsetof(TerminalCell, attrs) > kStyleBegin && kStyleEnd - kStyleBegin <= 16 &&
              kStyleEnd - kStyleBegin > 8);

struct StyleKey {
    std::uint64_t low;
    std::uint64_t high;
    friend bool operator==(const StyleKey&, const StyleKey&) = default;
};

StyleKey style_key(const TerminalCell& cell) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&cell);
    StyleKey key{};
    std::memcpy(&key.low, bytes + kStyleBegin, 8);
    std::memcpy(&key.high, bytes + kStyleEnd - 8, 8);
    return key;
}

const StyleKey kBlankStyle = style_key(TerminalCell::blank());

bool is_blank(const TerminalCell& cell) {
    return cell.ch == U' ' && cell.width == 1 && cell.marks[0] == 0 && style_key(cell) == kBlankStyle;
}

} // namespace

void Scrollback::push(std::span<const TerminalCell> cells) {
    if (m_limit == 0) {
        return;
    }
    std::size_t used = cells.size();
    while (used > 0 && is_blank(cells[used - 1])) {
        --used;
    }
    cells = cells.first(used);

    std::vector<std::uint32_t>* target = nullptr;
    if (m_count < m_lines.size()) {
        target = &m_lines[(m_first + m_count) % m_lines.size()];
        ++m_count;
    } else if (m_lines.size() < m_limit) {
        target = &m_lines.emplace_back();
        ++m_count;
    } else {
        target = &m_lines[m_first];
        m_first = (m_first + 1) % m_lines.size();
    }
    std::vector<std::uint32_t>& words = *target;

    // The line is encoded into scratch storage of the largest size it can take, then copied
    // to its own storage at the size it took: a line never holds more than it needs.
    const std::size_t n = cells.size();
    if (m_scratch.size() < 1 + n * (1 + kRunWords + TerminalCell::kMaxMarks)) {
        m_scratch.resize(1 + n * (1 + kRunWords + TerminalCell::kMaxMarks));
    }
    std::uint32_t* const chars = m_scratch.data() + 1;
    std::uint32_t* const first_run = chars + n;
    std::uint32_t* run = first_run;
    // Marks are rare: they go to the far end of the scratch and move down after the runs.
    std::uint32_t* const marks_begin = first_run + n * kRunWords;
    std::uint32_t* marks = marks_begin;
    StyleKey previous{~std::uint64_t{0}, ~std::uint64_t{0}};
    for (std::size_t i = 0; i < n; ++i) {
        const TerminalCell& cell = cells[i];
        std::uint32_t word = static_cast<std::uint32_t>(cell.ch) | (std::uint32_t{cell.width} << kWidthShift);
        if (cell.marks[0] != 0) [[unlikely]] {
            word |= kMarksFlag;
            for (const char32_t mark : cell.marks) {
                *marks++ = static_cast<std::uint32_t>(mark);
            }
        }
        chars[i] = word;
        const StyleKey key = style_key(cell);
        if (!(key == previous)) {
            run[0] = static_cast<std::uint32_t>(i) | pack_flags(cell);
            run[1] = pack(cell.fg);
            run[2] = pack(cell.bg);
            run += kRunWords;
            previous = key;
        }
    }
    const auto runs = static_cast<std::size_t>(run - first_run) / kRunWords;
    m_scratch[0] = static_cast<std::uint32_t>(n) | static_cast<std::uint32_t>(runs << 16);
    std::copy(marks_begin, marks, run);
    const auto size = static_cast<std::size_t>(run + (marks - marks_begin) - m_scratch.data());
    words.assign(m_scratch.data(), m_scratch.data() + size);
}

void Scrollback::line(std::size_t offset, std::vector<TerminalCell>& out) const {
    out.clear();
    if (offset >= m_count) {
        return;
    }
    const std::vector<std::uint32_t>& words = m_lines[slot(offset)];
    const std::size_t count = words[0] & 0xFFFFu;
    const std::size_t runs = words[0] >> 16;
    const std::uint32_t* chars = words.data() + 1;
    const std::uint32_t* run = chars + count;
    const std::uint32_t* marks = run + runs * kRunWords;
    out.resize(count);
    for (std::size_t r = 0; r < runs; ++r, run += kRunWords) {
        const std::size_t begin = run[0] & 0xFFFFu;
        const std::size_t end = r + 1 < runs ? (run[kRunWords] & 0xFFFFu) : count;
        TerminalCell style;
        style.attrs = static_cast<std::uint8_t>(run[0] >> 16);
        style.underline = static_cast<UnderlineStyle>((run[0] >> 24) & 0x0Fu);
        style.bold = (run[0] & (1u << 28)) != 0;
        style.fg = unpack(run[1]);
        style.bg = unpack(run[2]);
        for (std::size_t i = begin; i < end; ++i) {
            out[i] = style;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        out[i].ch = chars[i] & kCharMask;
        out[i].width = static_cast<std::uint8_t>((chars[i] >> kWidthShift) & 3u);
        if ((chars[i] & kMarksFlag) != 0) {
            for (char32_t& mark : out[i].marks) {
                mark = *marks++;
            }
        }
    }
}

void Scrollback::drop_newest(std::size_t n) {
    if (n >= m_count) {
        // Everything goes: the memory with it.
        m_lines.clear();
        m_lines.shrink_to_fit();
        m_first = 0;
        m_count = 0;
        return;
    }
    m_count -= n;
}

std::size_t Scrollback::storage_bytes() const {
    std::size_t bytes = m_lines.capacity() * sizeof(std::vector<std::uint32_t>);
    for (const auto& line : m_lines) {
        bytes += line.capacity() * sizeof(std::uint32_t);
    }
    return bytes;
}

} // namespace remote::vt
