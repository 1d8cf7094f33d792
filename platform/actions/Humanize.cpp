/*
 * Turns identifiers into readable labels: split_words cuts at separators and case changes,
 * all_upper spots acronyms, and humanize_identifier lowercases every other word and capitalizes
 * the result's first letter.
 */
#include <cctype>
#include <vector>

#include "platform/actions/EncodedAction.h"

namespace pemu_actions {
namespace {

bool is_upper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool is_lower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

/// Splits at separators ('-', '_', '.', ' ') and at case changes: "aB" splits before B, and
/// "ABc" splits before B so that a run of capitals ("HTTP") stays one word.
std::vector<std::string> split_words(std::string_view id) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    };
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (c == '-' || c == '_' || c == '.' || c == ' ') {
            flush();
            continue;
        }
        // Tracing "HTTPServer": at the second T the next char is T, so no split; at S the previous
        // P is upper and the next e lower, so "HTTP" is flushed.
        if (!word.empty() && is_upper(c)) {
            const char prev = word.back();
            const bool next_lower = i + 1 < id.size() && is_lower(id[i + 1]);
            // A digit before a capital also splits, so "Ipv4Address" gives "Ipv4" and "Address".
            if (is_lower(prev) || is_digit(prev) || (is_upper(prev) && next_lower)) {
                flush();
            }
        }
        word.push_back(c);
    }
    flush();
    return words;
}

bool all_upper(const std::string& word) {
    bool any = false;
    for (char c : word) {
        if (is_lower(c)) {
            return false;
        }
        any = any || is_upper(c);
    }
    // A single letter is not treated as an acronym, so "ASet" splits into "A" and "Set" and prints
    // as "A set".
    return any && word.size() > 1;
}

} // namespace

std::string humanize_identifier(std::string_view identifier) {
    std::string out;
    for (auto& word : split_words(identifier)) {
        if (!all_upper(word)) {
            for (char& c : word) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        // split_words never yields an empty word, so word[0] exists; an input of only separators
        // gives an empty label.
        if (out.empty()) {
            word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        } else {
            out.push_back(' ');
        }
        out += word;
    }
    return out;
}

} // namespace pemu_actions
