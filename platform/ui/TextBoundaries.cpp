/*
 * The constructor builds one stop per character plus one past the end from Pango's log attributes.
 * Every query then finds a byte index with position_of's binary search and walks the stops forward
 * or back. The stops are sorted by byte because they are pushed in text order. An empty text
 * yields one stop at byte 0, so every query returns 0.
 */
#include "platform/ui/TextBoundaries.h"

#include <algorithm>

#include <pango/pango.h>

namespace pemu_ui {

TextBoundaries::TextBoundaries(std::string_view text) {
    const glong characters = g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
    // Pango fills one attribute per character plus one for the position past the end.
    std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(characters) + 1);
    pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1, pango_language_get_default(), attrs.data(),
                        static_cast<int>(attrs.size()));
    m_stops.clear();
    m_stops.reserve(attrs.size());
    const char* at = text.data();
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        // After the last character has been stepped over, `at` is the text's end, so the final
        // stop's byte is text.size().
        const auto byte = static_cast<std::size_t>(at - text.data());
        m_stops.push_back(Stop{byte, attrs[i].is_cursor_position != 0, attrs[i].is_word_start != 0,
                               attrs[i].is_word_end != 0, attrs[i].backspace_deletes_character != 0});
        // Not stepping on the final pass keeps `at` from advancing past the end of the text.
        if (i + 1 < attrs.size()) {
            at = g_utf8_next_char(at);
        }
    }
    // The ends of the text are always caret positions, whatever the segmentation says.
    m_stops.front().caret = true;
    m_stops.back().caret = true;
}

std::size_t TextBoundaries::position_of(std::size_t index) const {
    const auto it = std::lower_bound(m_stops.begin(), m_stops.end(), index,
                                     [](const Stop& stop, std::size_t byte) { return stop.byte < byte; });
    // An index past the last byte maps to the final stop; an index inside a multibyte character
    // maps to the stop after it.
    return it == m_stops.end() ? m_stops.size() - 1 : static_cast<std::size_t>(it - m_stops.begin());
}

std::size_t TextBoundaries::next_caret(std::size_t index) const {
    for (std::size_t i = position_of(index) + 1; i < m_stops.size(); ++i) {
        if (m_stops[i].caret && m_stops[i].byte > index) {
            return m_stops[i].byte;
        }
    }
    return m_stops.back().byte;
}

std::size_t TextBoundaries::previous_caret(std::size_t index) const {
    // Counting down from position_of visits only stops before it, so an index inside a character
    // steps back to that character's cluster start.
    for (std::size_t i = position_of(index); i-- > 0;) {
        if (m_stops[i].caret && m_stops[i].byte < index) {
            return m_stops[i].byte;
        }
    }
    return 0;
}

std::size_t TextBoundaries::backspace_from(std::size_t index) const {
    const std::size_t at = position_of(index);
    // The attribute is set on the stop after the cluster, where the caret is.
    if (at > 0 && m_stops[at].byte == index && m_stops[at].caret && m_stops[at].backspace_deletes_character) {
        return m_stops[at - 1].byte;
    }
    return previous_caret(index);
}

std::size_t TextBoundaries::next_word_end(std::size_t index) const {
    for (std::size_t i = position_of(index); i < m_stops.size(); ++i) {
        // The byte test skips a word end at `index` itself, so from the end of one word this moves
        // to the end of the next.
        if (m_stops[i].word_end && m_stops[i].byte > index) {
            return m_stops[i].byte;
        }
    }
    return m_stops.back().byte;
}

std::size_t TextBoundaries::previous_word_start(std::size_t index) const {
    // A word start exactly at `index` is skipped, so from a word's start this reaches the start of
    // the word before.
    for (std::size_t i = position_of(index); i-- > 0;) {
        if (m_stops[i].word_start && m_stops[i].byte < index) {
            return m_stops[i].byte;
        }
    }
    return 0;
}

std::pair<std::size_t, std::size_t> TextBoundaries::word_at(std::size_t index) const {
    const std::size_t at = position_of(index);
    // Walk back to the nearest word start; a word end met first means `index` is not inside a word.
    std::size_t start = at;
    bool found = false;
    // The walk includes the stop at `at` itself and goes down to stop 0.
    for (std::size_t i = at + 1; i-- > 0;) {
        if (m_stops[i].word_start) {
            start = i;
            found = true;
            break;
        }
        if (m_stops[i].word_end && i != at) {
            break;
        }
    }
    if (found) {
        for (std::size_t i = start + 1; i < m_stops.size(); ++i) {
            if (m_stops[i].word_end) {
                // A word end at `at` still closes the word when the start lies before it, so an
                // index at a word's end selects that word.
                if (i > at || (i == at && at > start)) {
                    return {m_stops[start].byte, m_stops[i].byte};
                }
                break;
            }
        }
    }
    // Not inside a word: one caret step from the stop at `index`.
    const std::size_t from = m_stops[at].byte;
    return {from, next_caret(from)};
}

} // namespace pemu_ui
