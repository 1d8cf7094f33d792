#pragma once

#include <string>

namespace remote::bench {

/// Output that fills an 80 by 24 terminal the way a coloured directory listing does: every row
/// holds several names in the 16-colour foreground set (normal and bright), some bold, between
/// runs in the default colour, and the last row is a coloured prompt left without a line end,
/// so no row scrolls off and none stays blank.
std::string colour_listing_screen();

} // namespace remote::bench
