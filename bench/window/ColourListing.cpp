#include "ColourListing.h"

#include <array>
#include <string_view>

namespace remote::bench {

namespace {

constexpr int kRows = 24;
// Rows stop short of the last column, so no row wraps onto the next one.
constexpr std::size_t kRowWidth = 76;

struct Entry {
    std::string_view sgr; // empty: the default colour
    std::string_view name;
};

// Directories bold blue, programs green, archives bright red, links bright cyan, and so on,
// with plain names between them so each row alternates between coloured and default runs.
constexpr std::array kEntries{
    Entry{"1;34", "build"},          Entry{"", "CMakeLists.txt"}, Entry{"32", "configure"},
    Entry{"91", "release.tar.gz"},   Entry{"", "README.md"},      Entry{"96", "latest"},
    Entry{"1;33", "device.node"},    Entry{"35", "photo.png"},    Entry{"", "notes.txt"},
    Entry{"1;92", "run-tests.sh"},   Entry{"36", "socket"},       Entry{"93", "core.dump"},
    Entry{"31", "backup.zip"},       Entry{"", "Makefile"},       Entry{"94", "docs"},
    Entry{"1;95", "clip.mkv"},       Entry{"33", "fifo"},         Entry{"97", "LICENSE"},
    Entry{"30", "hidden.bak"},       Entry{"37", "output.log"},   Entry{"90", "cache.tmp"},
    Entry{"1", "IMPORTANT"},         Entry{"34", "src"},          Entry{"", "go.mod"},
};

void append_entry(std::string& out, const Entry& entry) {
    if (entry.sgr.empty()) {
        out += entry.name;
        return;
    }
    out += "\x1b[";
    out += entry.sgr;
    out += 'm';
    out += entry.name;
    out += "\x1b[0m";
}

} // namespace

std::string colour_listing_screen() {
    std::string out = "\x1b[H\x1b[2J";
    std::size_t next = 0;
    for (int row = 0; row + 1 < kRows; ++row) {
        std::size_t width = 0;
        while (true) {
            const Entry& entry = kEntries[next % kEntries.size()];
            const std::size_t needed = (width == 0 ? 0 : 2) + entry.name.size();
            if (width + needed > kRowWidth) {
                break;
            }
            if (width != 0) {
                out += "  ";
            }
            append_entry(out, entry);
            width += needed;
            ++next;
        }
        out += "\r\n";
    }
    out += "\x1b[1;32mdev@workstation\x1b[0m:\x1b[1;34m~/src/remote\x1b[0m$ ls --color=auto";
    return out;
}

} // namespace remote::bench
