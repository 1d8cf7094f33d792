/*
 * Builds the window's six plain editors and the masked secret editor, then keeps them in step with
 * the model. copy_from_model pushes model text into every editor the user is not typing in, and
 * set_focus gives focus to at most one editor.
 */
#include "app/TextFields.h"

namespace remote::app {

namespace {

pemu_ui::TextInput make_field(const char* placeholder) {
    return pemu_ui::TextInput::local().with_placeholder(placeholder);
}

} // namespace

TextFields::TextFields()
    : m_fields{make_field("Search machines\u2026  ( / )"),
               make_field("My machine"),
               make_field("hostname or IP"),
               make_field("Port"),
               make_field("username"),
               make_field("group (optional)")},
      m_secret(pemu_ui::TextInput::local()) {
    // The port editor gets a filter that passes only the characters '0' to '9'.
    m_fields[kPortField].set_filter([](char32_t c) { return c >= U'0' && c <= U'9'; });
    m_secret.set_masked(true);
}

void TextFields::copy_from_model(const WindowState& state, const FormState& form) {
    for (int i = 0; i < kFieldCount; ++i) {
        auto& input = field(i);
        // A focused editor is skipped, so a model refresh never overwrites the text, caret or
        // composition the user is working in.
        if (input.focused()) {
            continue;
        }
        const std::string& model = i == kSearchField ? state.search : form.text(i);
        if (input.text() != model) {
            input.set_text(model);
        }
    }
    field(kHostField).set_placeholder(form.form.kind == actions::ConnectionKind::Pemu ? "certified Pemu endpoint id"
                                                                                       : "hostname or IP");
}

void TextFields::set_focus(std::optional<int> index) {
    for (int i = 0; i < kFieldCount; ++i) {
        // An empty index compares unequal to every i, so every editor loses focus.
        const bool focus = index == i;
        if (field(i).focused() != focus) {
            field(i).set_focused(focus);
        }
    }
}

std::string port_digits(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    return digits;
}

} // namespace remote::app
