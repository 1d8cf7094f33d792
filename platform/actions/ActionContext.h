#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/doc/Types.h"

namespace pemu_actions {

/// Who dispatched an action and what the document looked like at the time. The source fills
/// the first three fields; the host adds the rest with `enriched_by`.
struct ActionContext {
    std::string source_id;    ///< reverse-DNS id of the sender ("org.pemu.Remote")
    std::string source_name;  ///< readable sender name ("Remote")
    std::string label;        ///< readable label of the action ("Set favorite")
    std::vector<pemu_ui::doc::ChangeId> heads_before;
    std::optional<pemu_ui::doc::ActorId> actor;
    std::int64_t time_millis = 0;

    /// A copy of this context in which every field that is empty here takes `extra`'s value.
    /// Fields this context already has are kept, so a source can never be overridden.
    [[nodiscard]] ActionContext enriched_by(const ActionContext& extra) const;

    friend bool operator==(const ActionContext&, const ActionContext&) = default;
};

} // namespace pemu_actions
