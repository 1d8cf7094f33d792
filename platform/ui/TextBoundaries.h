#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace pemu_ui {

/// Where a caret may stop in a text and where its words begin and end, from Pango's Unicode
/// segmentation: a caret never stops inside a grapheme cluster (a letter with its combining
/// marks, an emoji sequence), so one step moves over what the user sees as one character.
/// Indices are bytes into the UTF-8 text the boundaries were computed for. UI thread only.
class TextBoundaries {
public:
    TextBoundaries() = default;
    /// Boundaries of `text`, which must be valid UTF-8.
    explicit TextBoundaries(std::string_view text);

    [[nodiscard]] std::size_t next_caret(std::size_t index) const;
    [[nodiscard]] std::size_t previous_caret(std::size_t index) const;
    /// Where Backspace at `index` deletes from: the last character of the cluster before it in
    /// scripts whose clusters are typed a character at a time (Devanagari, Thai), else the
    /// whole cluster.
    [[nodiscard]] std::size_t backspace_from(std::size_t index) const;
    /// The end of the word at or after `index` (the text's end when no word follows).
    [[nodiscard]] std::size_t next_word_end(std::size_t index) const;
    /// The start of the word before `index` (0 when none precedes).
    [[nodiscard]] std::size_t previous_word_start(std::size_t index) const;
    /// The word around `index`, or the one character at `index` when it is not in a word.
    [[nodiscard]] std::pair<std::size_t, std::size_t> word_at(std::size_t index) const;

private:
    struct Stop {
        std::size_t byte = 0;
        bool caret = false;
        bool word_start = false;
        bool word_end = false;
        bool backspace_deletes_character = false;
    };
    /// The position of the first stop at or after byte `index`.
    [[nodiscard]] std::size_t position_of(std::size_t index) const;

    /// One stop per character plus one past the end.
    std::vector<Stop> m_stops{Stop{0, true, false, false, false}};
};

} // namespace pemu_ui
