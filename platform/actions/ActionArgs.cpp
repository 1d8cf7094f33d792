/*
 * Stores an action's named text arguments in a name-ordered map; setting a name twice keeps the
 * last value.
 */
#include "platform/actions/ActionArgs.h"

namespace pemu_actions {

ActionArgs& ActionArgs::with_text(std::string name, std::string value) {
    m_texts.insert_or_assign(std::move(name), std::move(value));
    return *this;
}

std::optional<std::string> ActionArgs::text(std::string_view name) const {
    auto it = m_texts.find(name);
    if (it == m_texts.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace pemu_actions
