/*
 * Merges two contexts field by field, keeping this context's values and taking extra's only where
 * this one's are empty.
 */
#include "platform/actions/ActionContext.h"

namespace pemu_actions {

ActionContext ActionContext::enriched_by(const ActionContext& extra) const {
    ActionContext out = *this;
    auto fill = [](std::string& field, const std::string& value) {
        if (field.empty()) {
            field = value;
        }
    };
    fill(out.source_id, extra.source_id);
    fill(out.source_name, extra.source_name);
    fill(out.label, extra.label);
    if (out.heads_before.empty()) {
        out.heads_before = extra.heads_before;
    }
    if (!out.actor) {
        out.actor = extra.actor;
    }
    // Zero counts as unset, so a source that left the time at 0 receives extra's time.
    if (out.time_millis == 0) {
        out.time_millis = extra.time_millis;
    }
    return out;
}

} // namespace pemu_actions
