/*
 * Filters saved connections by a search text and orders the matches for the List page. Both public
 * functions normalise the search text once, by trimming and then lower-casing, and hand it to
 * `matches_query`, which expects that form. `list_order` collects the matches together with a sort
 * key, sorts them, and returns only the indices, so callers index back into their own span.
 */
#include "actions/ConnectionOrder.h"

#include <algorithm>
#include <string>

#include "actions/Text.h"

namespace remote::actions {

namespace {

// `query` must already be trimmed and lower-cased. Each field is lower-cased here, while the kind
// label is compared as it is because it is already lower-case.
bool matches_query(const ConnectionProfile& profile, const std::string& query) {
    if (query.empty()) {
        return true;
    }
    const auto contains = [&](std::string_view field) {
        return lower_text(field).find(query) != std::string::npos;
    };
    return contains(profile.name) || contains(profile.host) || contains(profile.user) ||
           contains(profile.group) || kind_search_label(profile.kind).find(query) != std::string_view::npos;
}

} // namespace

bool profile_matches_search(const ConnectionProfile& profile, std::string_view search_text) {
    return matches_query(profile, lower_text(trim_text(search_text)));
}

std::vector<std::size_t> list_order(std::span<const ConnectionProfile> profiles,
                                    std::string_view search_text) {
    // Normalised once here instead of once per profile.
    const std::string query = lower_text(trim_text(search_text));
    struct Entry {
        std::size_t index;
        bool favorite;
        std::string key;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (matches_query(profiles[i], query)) {
            // The lower-cased name is computed once per entry here, so the comparator never
            // recomputes it.
            entries.push_back({i, profiles[i].favorite, lower_text(profiles[i].name)});
        }
    }
    // The sort is stable: for profiles b (favourite), "Alpha" and "alpha", the keys "alpha" tie,
    // so the result is [0, 1, 2], with the favourite first and the ties in input order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.favorite != b.favorite) {
            // Returning `a.favorite` puts a favourite before a non-favourite and never the
            // reverse.
            return a.favorite;
        }
        // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp
        // semantics), so UTF-8 names order by code point and a prefix sorts first.
        return a.key < b.key;
    });
    // Only indices are returned; the profiles themselves are not copied out.
    std::vector<std::size_t> order;
    order.reserve(entries.size());
    for (const auto& entry : entries) {
        order.push_back(entry.index);
    }
    return order;
}

} // namespace remote::actions
