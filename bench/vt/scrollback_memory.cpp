// Prints the resident memory a full scrollback takes: 10,000 lines of 200 columns of coloured
// text, measured as the growth of the process's resident set while they are written.

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "vt/Terminal.h"

namespace {

constexpr std::uint16_t kCols = 200;
constexpr std::uint16_t kRows = 50;
constexpr std::size_t kLines = 10000;

// Resident bytes of this process, from /proc/self/statm (pages); 0 when it cannot be read.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0;
    std::size_t resident = 0;
    if (!(statm >> total >> resident)) {
        return 0;
    }
    return resident * 4096;
}

// One screen line: words of 2 to 10 letters, every fourth coloured, filling all 200 columns.
std::string coloured_line(std::mt19937& random) {
    std::uniform_int_distribution<int> length(2, 10);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> colour(1, 6);
    std::string line;
    int width = 0;
    for (int word = 0; width < kCols; ++word) {
        const int n = std::min(length(random), kCols - width);
        if (word % 4 == 0) {
            line += "\x1b[3" + std::to_string(colour(random)) + "m";
        }
        for (int i = 0; i < n; ++i) {
            line += static_cast<char>(letter(random));
        }
        width += n;
        if (word % 4 == 0) {
            line += "\x1b[m";
        }
        if (width < kCols) {
            line += ' ';
            ++width;
        }
    }
    return line + "\r\n";
}

} // namespace

int main() {
    std::mt19937 random(7);
    std::string text;
    for (std::size_t i = 0; i < kLines + kRows; ++i) {
        text += coloured_line(random);
    }
    const std::size_t before = resident_bytes();
    remote::vt::Terminal terminal(kCols, kRows, kLines);
    terminal.feed(text);
    const std::size_t after = resident_bytes();
    if (terminal.scrollback_size() != kLines || before == 0) {
        std::fprintf(stderr, "the scrollback holds %zu lines, not %zu\n", terminal.scrollback_size(), kLines);
        return 1;
    }
    const double cells_mib =
        static_cast<double>(kLines * kCols * sizeof(remote::vt::TerminalCell)) / (1 << 20);
    std::printf("scrollback of %zu lines at %u columns: %.1f MiB resident (%.1f MiB as whole cells)\n",
                kLines, unsigned{kCols}, static_cast<double>(after - before) / (1 << 20), cells_mib);
    return 0;
}
