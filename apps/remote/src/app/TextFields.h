#pragma once

#include <array>
#include <optional>

#include "app/FormState.h"
#include "app/WindowState.h"
#include "platform/ui/TextInput.h"

namespace remote::app {

/// The window's six single-line editors: the list's search box (0) and the form's name, host,
/// port, user and group (1 to 5). Their model texts live in WindowState and FormState; the
/// editors hold caret, selection and composition. UI thread only.
class TextFields {
public:
    TextFields();

    [[nodiscard]] pemu_ui::TextInput& field(int index) { return m_fields.at(static_cast<std::size_t>(index)); }
    [[nodiscard]] const pemu_ui::TextInput& field(int index) const {
        return m_fields.at(static_cast<std::size_t>(index));
    }

    /// The credential dialog's field: masked while the prompt hides what is typed, wiped after
    /// each answer. It has no model text, so nothing else holds a copy of it.
    [[nodiscard]] pemu_ui::TextInput& secret() { return m_secret; }
    [[nodiscard]] const pemu_ui::TextInput& secret() const { return m_secret; }

    /// Copies every model text into the fields that do not hold focus, so changes made
    /// elsewhere show, and sets the host placeholder for the kind.
    void copy_from_model(const WindowState& state, const FormState& form);
    /// Moves focus to `index` (none releases it).
    void set_focus(std::optional<int> index);

private:
    std::array<pemu_ui::TextInput, kFieldCount> m_fields;
    pemu_ui::TextInput m_secret;
};

/// Keeps the ASCII digits of a port text.
[[nodiscard]] std::string port_digits(std::string_view text);

} // namespace remote::app
