#pragma once

// The order in which the List page shows saved connections for a search text; the
// connection document uses it to choose a selection. Pure functions; any thread.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "actions/ConnectionProfile.h"

namespace remote::actions {

/// Whether `profile` matches the search text: the text is trimmed and lower-cased; an empty
/// result matches every profile, otherwise it must be a substring of the lower-cased name,
/// host, user or group, or of the short kind label ("ssh", "vnc", "rdp", "pemu").
bool profile_matches_search(const ConnectionProfile& profile, std::string_view search_text);

/// The indices into `profiles` of the profiles matching `search_text`, sorted stably:
/// favourites first, then by lower-cased name compared byte by byte; equal keys keep the
/// order of `profiles`.
std::vector<std::size_t> list_order(std::span<const ConnectionProfile> profiles,
                                    std::string_view search_text);

} // namespace remote::actions
