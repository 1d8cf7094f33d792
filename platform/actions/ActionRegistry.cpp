/*
 * Maps action kinds to decoders and turns an EncodedAction into a DecodedAction through the
 * decoder of its kind. The map's transparent comparator lets string_view lookups run without
 * building a string, and its ordering gives kinds() sorted output.
 */
#include "platform/actions/ActionRegistry.h"

#include <fmt/format.h>

namespace pemu_actions {

ActionResult<void> ActionRegistry::register_decoder(std::string kind, ActionDecoder decoder) {
    if (kind.empty() || !decoder) {
        return action_fail(kind, "invalid_kind", "an action kind needs a name and a decoder");
    }
    // Checked before emplace, so a duplicate leaves the first decoder in place and reports the
    // clash.
    if (m_decoders.count(kind) != 0) {
        return action_fail(kind, "duplicate_kind",
                           fmt::format("the action kind \"{}\" is already registered", kind));
    }
    m_decoders.emplace(std::move(kind), std::move(decoder));
    return {};
}

bool ActionRegistry::contains(std::string_view kind) const {
    return m_decoders.find(kind) != m_decoders.end();
}

std::vector<std::string> ActionRegistry::kinds() const {
    std::vector<std::string> kinds;
    for (const auto& [kind, decoder] : m_decoders) {
        kinds.push_back(kind);
    }
    return kinds;
}

ActionResult<std::unique_ptr<DecodedAction>> ActionRegistry::decode(
    const EncodedAction& action) const {
    auto it = m_decoders.find(action.kind);
    if (it == m_decoders.end()) {
        return action_fail(action.kind, "unknown_kind",
                           fmt::format("no decoder is registered for the action kind \"{}\"",
                                       action.kind));
    }
    auto decoded = it->second(action.payload);
    // A decoder that succeeds with a null pointer is turned into "decode_failed", so callers can
    // dereference any success.
    if (decoded && *decoded == nullptr) {
        return action_fail(action.kind, "decode_failed", "the decoder returned no action");
    }
    return decoded;
}

} // namespace pemu_actions
