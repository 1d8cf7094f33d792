// Arbitrary bytes never break the emulator: no crash, no growth, invariants kept.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vt/Terminal.h"

namespace remote::vt {
namespace {

// Each of the two passes feeds 4 MiB.
constexpr std::size_t kRandomBytes = 4 * 1024 * 1024;

// The ASSERTs leave only this helper, not the calling test. The cursor column may equal cols,
// while its row must stay below rows.
void expect_invariants(const Terminal& terminal, std::uint16_t cols, std::uint16_t rows) {
    ASSERT_EQ(terminal.cols(), cols);
    ASSERT_EQ(terminal.rows(), rows);
    ASSERT_LT(terminal.cursor().y, rows);
    ASSERT_LE(terminal.cursor().x, cols);
    for (std::size_t row = 0; row < rows; ++row) {
        ASSERT_EQ(terminal.cells(row).size(), cols);
        for (const TerminalCell& cell : terminal.cells(row)) {
            ASSERT_TRUE(cell.ch <= 0x10FFFF && (cell.ch < 0xD800 || cell.ch > 0xDFFF));
            // Stored characters must lie outside the C0 range below 0x20 and the C1 range 0x80 to
            // 0x9F.
            ASSERT_TRUE(cell.ch >= 0x20 && (cell.ch < 0x80 || cell.ch >= 0xA0))
                << std::hex << static_cast<std::uint32_t>(cell.ch);
        }
        // A wide character's two halves are never separated.
        const auto cells = terminal.cells(row);
        for (std::size_t col = 0; col < cols; ++col) {
            if (cells[col].width == 2) {
                ASSERT_TRUE(col + 1 < cols && cells[col + 1].is_continuation())
                    << "row " << row << " col " << col;
            } else if (cells[col].is_continuation()) {
                ASSERT_TRUE(col > 0 && cells[col - 1].width == 2) << "row " << row << " col " << col;
            }
        }
    }
    ASSERT_LE(terminal.scrollback_size(), Terminal::kDefaultScrollback);
    ASSERT_LE(terminal.title().size(), Terminal::kMaxTitleBytes);
}

// Uniform bytes, and bytes drawn mostly from the ones that steer the parser (ESC, brackets,
// digits, separators, C0 and C1 controls, UTF-8 lead bytes) so that every state is visited.
std::vector<std::uint8_t> random_bytes(std::mt19937& random, bool steered) {
    static constexpr std::uint8_t kSteering[] = {
        0x1b, '[',  ']',  'P',  'X',  '^',  '_',  '\\', ';',  ':',  '?',  '$',  '0',  '1',  '3',  '9',
        'm',  'H',  'J',  'K',  'A',  'q',  'h',  'l',  'r',  'L',  '@',  'b',  '(',  '4',  '6',  '7',
        0xe4, 0xcc, 0x07, 0x18, 0x0a, 0x0d, 0x08, 0x09, 0x9b, 0x9c, 0xc2, 0xe2, 0xf0, 0x80, 0xbf, 0x7f};
    std::vector<std::uint8_t> bytes(kRandomBytes);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kSteering - 1);
    for (auto& b : bytes) {
        // In a steered run, a byte comes from the table when the draw is below 200, so roughly 200
        // of 256 bytes do. The rest are uniform.
        b = steered && byte(random) < 200 ? kSteering[pick(random)] : static_cast<std::uint8_t>(byte(random));
    }
    return bytes;
}

TEST(RandomInput, NeverBreaksTheTerminal) {
    // The fixed seed makes the bytes and chunk sizes the same on every run. One generator feeds
    // both passes and the chunking.
    std::mt19937 random(20261213);
    for (const bool steered : {false, true}) {
        SCOPED_TRACE(steered ? "steered bytes" : "uniform bytes");
        const auto bytes = random_bytes(random, steered);
        Terminal terminal(80, 24, Terminal::kDefaultScrollback);
        std::uniform_int_distribution<std::size_t> chunk(1, 8192);
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            // Chunks of 1 to 8192 bytes vary the split points, and min keeps the last chunk inside
            // the buffer.
            const std::size_t size = std::min(chunk(random), bytes.size() - offset);
            terminal.feed(std::span<const std::uint8_t>(bytes.data() + offset, size));
            offset += size;
        }
        expect_invariants(terminal, 80, 24);
        // The terminal still works normally afterwards.
        EXPECT_LE(terminal.take_replies().size(), Terminal::kMaxReplyBytes);
        terminal.feed("\x18\x1b\\\x1b"
                      "c\x1b[Hok");
        EXPECT_EQ(terminal.cells(0)[0].ch, U'o');
        EXPECT_EQ(terminal.cursor(), (TerminalCursor{2, 0}));
    }
}

} // namespace
} // namespace remote::vt
