#pragma once

#include <string>
#include <string_view>

#include "platform/doc/Types.h"
#include "support/Result.h"

namespace pemu_ui::doc {

/// Encodes a change as compact bytes (the form stored in the database and sent between
/// replicas). Deterministic: the same change always gives the same bytes.
std::string encode_change(const Change& change);

/// Decodes bytes written by `encode_change`. Input from another replica is untrusted: every
/// length and count is checked against fixed limits before memory is committed, and any
/// malformed, truncated or oversized input fails with an English sentence.
support::Result<Change> decode_change(std::string_view bytes);

} // namespace pemu_ui::doc
