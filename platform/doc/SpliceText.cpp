/*
 * Replaces a text object's content while writing only what changed. It validates the new text,
 * reads the current content, and does nothing if the two are equal. Otherwise it splits both into
 * units, finds the longest common head and tail, and hands the document a single splice that
 * replaces the old middle with the new middle bytes.
 */
#include "platform/doc/SpliceText.h"

#include "support/Utf8.h"

namespace pemu_ui::doc {

support::Result<void> splice_text_diffed(Document& document, const ObjId& text,
                                         std::string_view new_content) {
    if (!support::is_valid_utf8(new_content)) {
        return support::fail("the new text is not valid UTF-8");
    }
    auto current = document.text(text);
    if (!current) {
        return support::fail(current.error());
    }
    if (*current == new_content) {
        return {};
    }
    const auto old_scalars = support::split_utf8_units(*current);
    const auto new_scalars = support::split_utf8_units(new_content);
    // For example, old "abc" and new "axc" give prefix 1 and suffix 1, so one unit at position 1
    // is replaced by "x".
    std::size_t prefix = 0;
    while (prefix < old_scalars.size() && prefix < new_scalars.size() &&
           old_scalars[prefix] == new_scalars[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    // The suffix is capped by what the prefix left over, so the two never overlap. For old "aa"
    // and new "aaa", prefix is 2 and suffix stays 0, which inserts "a" at position 2 and deletes
    // nothing.
    while (suffix < old_scalars.size() - prefix && suffix < new_scalars.size() - prefix &&
           old_scalars[old_scalars.size() - 1 - suffix] ==
               new_scalars[new_scalars.size() - 1 - suffix]) {
        ++suffix;
    }
    // Byte range of the new middle part: scalars [prefix, size - suffix).
    std::size_t begin = 0;
    for (std::size_t i = 0; i < prefix; ++i) {
        begin += new_scalars[i].size();
    }
    // Subtracts the byte sizes of the shared tail units, so that multibyte scalars are cut on
    // their boundaries.
    std::size_t end = new_content.size();
    for (std::size_t i = 0; i < suffix; ++i) {
        end -= new_scalars[new_scalars.size() - 1 - i].size();
    }
    return document.splice_text(text, prefix, old_scalars.size() - prefix - suffix,
                                new_content.substr(begin, end - begin));
}

} // namespace pemu_ui::doc
