/*
 * Each generator reseeds its own mt19937 with kSeed and passes a line-making lambda to build,
 * which concatenates lines until the requested size is reached and then cuts the result to exactly
 * that size. Because the draws happen in a fixed order from a fixed seed, a given size always
 * yields the same bytes, and a smaller corpus is a prefix of a larger one. Only
 * true_colour_region_corpus puts bytes in front of build's output, and so it truncates a second
 * time.
 */
#include "Corpus.h"

#include <array>
#include <cstdint>
#include <random>
#include <string_view>

namespace remote::vt::bench {

namespace {

// Every corpus restarts from this seed, so changing it changes every corpus at once.
constexpr std::uint32_t kSeed = 5;

std::string random_word(std::mt19937& random, std::size_t min_length, std::size_t max_length) {
    std::uniform_int_distribution<std::size_t> length(min_length, max_length);
    std::uniform_int_distribution<int> letter('a', 'z');
    // The length is drawn before the letters; moving this draw would change every byte generated
    // after it.
    std::string word(length(random), 'a');
    for (char& c : word) {
        c = static_cast<char>(letter(random));
    }
    return word;
}

// Whole lines are appended, and then the tail is cut off, so the final line, or an escape sequence
// inside it, may be left unfinished. A size of 0 gives an empty string. The 512 extra bytes of
// reserve leave room for the line that crosses the limit.
template <class Generator> std::string build(std::size_t size, Generator next_line) {
    std::string corpus;
    corpus.reserve(size + 512);
    while (corpus.size() < size) {
        corpus += next_line();
    }
    corpus.resize(size);
    return corpus;
}

} // namespace

std::string plain_ascii_corpus(std::size_t size) {
    std::mt19937 random(kSeed);
    // A width of 0 makes a bare CR LF line. For example, target 7 with words "abc" and "defgh"
    // builds "abc defgh " and is resized to "abc def", so lines may end mid-word.
    std::uniform_int_distribution<std::size_t> width(0, 79);
    return build(size, [&] {
        const std::size_t target = width(random);
        std::string line;
        while (line.size() < target) {
            line += random_word(random, 1, 10) + ' ';
        }
        line.resize(target);
        return line + "\r\n";
    });
}

std::string colour_listing_corpus(std::size_t size) {
    static constexpr std::array<std::string_view, 6> kStyles = {
        "\x1b[01;34m", "\x1b[01;32m", "\x1b[01;36m", "\x1b[00m", "\x1b[01;31m", "\x1b[33m",
    };
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<std::size_t> style(0, kStyles.size() - 1);
    return build(size, [&] {
        std::string line;
        for (int column = 0; column < 4; ++column) {
            line += "\x1b[0m";
            line += kStyles[style(random)];
            const std::string name = random_word(random, 3, 14);
            // Names are 3 to 14 letters, so the padding of 18 - size is 4 to 15 spaces and never
            // underflows; each line shows 4 × 18 = 72 columns.
            line += name + "\x1b[0m" + std::string(18 - name.size(), ' ');
        }
        return line + "\r\n";
    });
}

std::string utf8_corpus(std::size_t size) {
    static constexpr std::array<std::string_view, 12> kCharacters = {
        "\xc3\xa9",     "\xc3\xb6",     "\xc3\x9f",
        "\xce\xbb",     "\xd0\xb4",     "\xd0\x96", // é ö ß λ д Ж
        "\xe4\xb8\xad", "\xe6\x96\x87", "\xe2\x82\xac",
        "\xe2\x86\x92", "\xe3\x81\x82", "\xed\x95\x9c", // 中 文 € → あ 한
    };
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<std::size_t> pick(0, kCharacters.size() - 1);
    std::uniform_int_distribution<int> word_length(1, 8);
    return build(size, [&] {
        std::string line;
        // Width counts characters rather than bytes. The loop stops once it reaches 70, and the
        // last word adds at most 9, so each line spans 70 to 78 columns and ends in a space.
        for (int width = 0; width < 70;) {
            const int length = word_length(random);
            for (int i = 0; i < length; ++i) {
                line += kCharacters[pick(random)];
            }
            line += ' ';
            width += length + 1;
        }
        return line + "\r\n";
    });
}

std::string cursor_motion_corpus(std::size_t size) {
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> row(1, 24);
    std::uniform_int_distribution<int> col(1, 80);
    std::uniform_int_distribution<int> step(1, 5);
    std::uniform_int_distribution<int> kind(0, 9);
    return build(size, [&] {
        // Cases 0 to 5 each come up 1 time in 10, and the default (kinds 6 to 9) comes up 4 in 10.
        // No fragment ends a line, so text runs on from wherever the previous motion left the
        // cursor.
        switch (kind(random)) {
        case 0:
            return std::string("\x1b[H\x1b[2J");
        case 1:
            return "\x1b[" + std::to_string(step(random)) + "A" + random_word(random, 2, 8);
        case 2:
            return "\x1b[" + std::to_string(step(random)) + "C\x1b[K";
        case 3:
            return "\x1b[" + std::to_string(col(random)) + "G" + random_word(random, 2, 8);
        case 4:
            return std::string("\r\x1b[K") + random_word(random, 4, 20);
        case 5:
            return "\x1b[1m" + random_word(random, 2, 6) + "\x1b[m";
        default:
            return "\x1b[" + std::to_string(row(random)) + ";" + std::to_string(col(random)) + "H" +
                   random_word(random, 3, 12) + "\x1b[K";
        }
    });
}

std::string true_colour_region_corpus(std::size_t size) {
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 4);
    std::uniform_int_distribution<int> event(0, 19);
    std::uniform_int_distribution<int> rows(1, 3);
    // This prefix makes the total exceed size, so the resize after build drops as many trailing
    // bytes as the prefix holds.
    std::string corpus = "\x1b[2;22r\x1b[22;1H"; // a region between a header and a status line
    const auto colour = [&](bool background) {
        const std::string layer = background ? "4" : "3";
        // Kinds 0, 1 and 2 each have a 1 in 5 chance; the default takes kinds 3 and 4, so the
        // ';'-separated direct colour appears twice as often.
        switch (kind(random)) {
        case 0:
            return layer + "8;5;" + std::to_string(byte(random));
        case 1:
            return layer + "8:5:" + std::to_string(byte(random));
        case 2:
            return layer + "8:2::" + std::to_string(byte(random)) + ":" + std::to_string(byte(random)) + ":" +
                   std::to_string(byte(random));
        default:
            return layer + "8;2;" + std::to_string(byte(random)) + ";" + std::to_string(byte(random)) + ";" +
                   std::to_string(byte(random));
        }
    };
    corpus += build(size, [&] {
        std::string line;
        // Events 0 to 3 each have a 1 in 20 chance and return only control sequences; the other 16
        // in 20 break out of the switch and paint a line.
        switch (event(random)) {
        case 0: // a few lines scrolled down from the region's top, as when paging back
            return "\x1b[2;1H\x1b[" + std::to_string(rows(random)) + "T\x1b[22;1H";
        case 1: // reverse index at the top
            return std::string("\x1b[2;1H\x1bM\x1b[22;1H");
        case 2: // scrolled up by a count
            return "\x1b[" + std::to_string(rows(random)) + "S";
        case 3: // the status line below the region, its colours kept
            // The literal is split because a hex escape takes every hex digit after it, and
            // "\x1b7" would be read as one escape.
            return "\x1b"
                   "7\x1b[24;1H\x1b[" +
                   colour(true) + "m" + random_word(random, 10, 30) +
                   "\x1b[K\x1b[m\x1b"
                   "8";
        default:
            break;
        }
        // The cursor starts at row 22, the bottom of the region, so each CR LF scrolls only the
        // region.
        for (int column = 0; column < 5; ++column) {
            line += "\x1b[" + colour(false) + ";" + colour(true) + "m" + random_word(random, 3, 12) + " ";
        }
        return line + "\x1b[m\r\n";
    });
    corpus.resize(size);
    return corpus;
}

} // namespace remote::vt::bench
