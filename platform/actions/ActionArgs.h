#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pemu_actions {

/// The arguments an invoker supplies to an action's encoder: named text values.
class ActionArgs {
public:
    ActionArgs() = default;

    /// Sets (or replaces) the text argument `name`.
    ActionArgs& with_text(std::string name, std::string value);

    /// The text argument `name`, or nothing when it was not supplied.
    [[nodiscard]] std::optional<std::string> text(std::string_view name) const;

    [[nodiscard]] const std::map<std::string, std::string, std::less<>>& texts() const {
        return m_texts;
    }

private:
    std::map<std::string, std::string, std::less<>> m_texts;
};

} // namespace pemu_actions
