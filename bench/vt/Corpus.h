#pragma once

// Generated terminal output for the benchmarks: the same bytes every run.

#include <cstddef>
#include <string>

namespace remote::vt::bench {

/// Plain ASCII lines of words, each ended by CR LF.
std::string plain_ascii_corpus(std::size_t size);
/// A colourful directory listing: names wrapped in SGR sequences, several a line.
std::string colour_listing_corpus(std::size_t size);
/// Lines mixing two-byte (Latin, Greek, Cyrillic) and three-byte (CJK, symbols) characters.
std::string utf8_corpus(std::size_t size);
/// What a full-screen program writes: cursor positioning, relative moves, line and screen
/// erases and short text fragments.
std::string cursor_motion_corpus(std::size_t size);
/// Lines painted in 256-colour and direct colours (both the ';' and ':' forms) scrolling inside
/// a scroll region, with scrolls by count, reverse index at the region's top and a status line
/// below it, as editors and multiplexers write.
std::string true_colour_region_corpus(std::size_t size);

} // namespace remote::vt::bench
