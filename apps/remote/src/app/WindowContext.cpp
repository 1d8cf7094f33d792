/*
 * Carries out the window's user-level changes on the state it shares: window state, form model,
 * text editors and the profile mirror. Edits to saved connections are applied to the mirror first
 * and then sent as document actions, so the local list reflects them at once. Page changes release
 * or move keyboard focus before switching the view. Nearly every change marks the state dirty.
 */
#include "app/WindowContext.h"

#include "doc/RemoteActionKind.h"

namespace remote::app {

using actions::ConnectionId;

void WindowContext::dispatch_document_action(const actions::RemoteAction& action) {
    // A failure is logged by the host; the next synchronisation shows what the document holds.
    (void)m_action_host.dispatch_with_context(actions::kRemoteActionKind, actions::encode_action(action),
                                              doc::window_context(action));
}

// The mirror shows "just now" for the connection; this method sends no document action itself.
void WindowContext::mark_used_now(const ConnectionId& id) { m_mirror.set_last_used(id, "just now"); }

void WindowContext::delete_connection(const ConnectionId& id) {
    m_mirror.remove(id);
    dispatch_document_action(actions::DeleteConnection{id});
    // A deleted selection moves to the first profile in list order under the current search.
    if (m_state.selection == id) {
        m_state.selection = doc::first_in_list_order(m_mirror.profiles(), m_state.search);
    }
    // The form of a deleted connection has nothing left to edit: saving it would bring the
    // profile back.
    if (m_state.view.page == ViewMode::Page::EditConnection && m_state.view.connection == id) {
        show_list_page();
    }
    m_state.dirty = true;
}

void WindowContext::show_session_page(const ConnectionId& id) {
    // The Session page paints no text field: a focus kept from the page before would take the
    // keys meant for the session, unseen.
    release_keyboard_focus();
    m_state.view = ViewMode::session(id);
    m_state.dirty = true;
}

void WindowContext::show_list_page() {
    release_keyboard_focus();
    m_state.view = ViewMode::list();
    m_state.dirty = true;
}

void WindowContext::show_new_connection_form() {
    // A fresh form starts from reset values. copy_from_model pushes them into the editors before
    // focus lands on the name field.
    m_form.reset();
    m_state.view = ViewMode::new_connection();
    m_fields.copy_from_model(m_state, m_form);
    focus_field(kNameField);
    m_state.dirty = true;
}

void WindowContext::show_edit_form(const ConnectionId& id) {
    const auto* profile = m_mirror.find(id);
    if (profile == nullptr) {
        // An id no longer in the mirror leaves the current page as it is.
        return;
    }
    m_form.load(*profile);
    m_state.view = ViewMode::edit(id);
    m_fields.copy_from_model(m_state, m_form);
    focus_field(kNameField);
    m_state.dirty = true;
}

void WindowContext::leave_fullscreen() {
    m_state.fullscreen = false;
    m_state.dirty = true;
}

void WindowContext::clear_remote_image() {
    m_state.remote_image.reset();
    m_state.remote_pointer.reset();
    m_state.remote_pointer_serial = 0;
    m_state.picture_drawn.reset();
    m_state.picture_visible.reset();
    m_state.picture_buttons = 0;
    m_state.dirty = true;
}

void WindowContext::release_keyboard_focus() {
    // Leaving a form field marks it touched in the form model. Focus in the search box off a form
    // page is skipped.
    if (m_state.focused_field && m_state.on_form_page()) {
        m_form.touch(*m_state.focused_field);
    }
    m_state.focused_field.reset();
    m_fields.set_focus(std::nullopt);
    m_state.dirty = true;
}

void WindowContext::focus_field(int index) {
    // Out-of-range indices are ignored rather than clamped.
    if (index < 0 || index >= kFieldCount) {
        return;
    }
    release_keyboard_focus();
    m_state.focused_field = index;
    m_fields.set_focus(index);
    // The caret is placed after the last byte of the current text.
    m_fields.field(index).set_cursor_pos(m_fields.field(index).text().size());
}

void WindowContext::clear_search() {
    m_state.search.clear();
    m_fields.field(kSearchField).set_text("");
    release_keyboard_focus();
}

void WindowContext::field_edited(int index) {
    if (index < 0 || index >= kFieldCount) {
        return;
    }
    auto& input = m_fields.field(index);
    if (index == kSearchField) {
        m_state.search = input.text();
    } else if (index == kPortField) {
        // Non-digits are stripped from the editor as well as the model, so both hold the same
        // digits; for example "22a" becomes "22".
        const std::string digits = port_digits(input.text());
        if (digits != input.text()) {
            input.set_text(digits);
        }
        m_form.set_text(index, digits);
    } else {
        m_form.set_text(index, input.text());
    }
    m_state.dirty = true;
}

void WindowContext::set_field_text(int index, std::string text) {
    if (index < 0 || index >= kFieldCount) {
        return;
    }
    // Port text is filtered here, and field_edited then copies the text into the model.
    m_fields.field(index).set_text(index == kPortField ? port_digits(text) : text);
    field_edited(index);
    if (index == kSearchField) {
        // Setting the search from outside selects the first matching profile and scrolls the list
        // back to the top.
        m_state.selection = doc::first_in_list_order(m_mirror.profiles(), m_state.search);
        m_state.list_scroll = 0;
    }
    focus_field(index);
    m_state.dirty = true;
}

void WindowContext::select(const ConnectionId& id) {
    if (m_mirror.find(id) != nullptr) {
        m_state.selection = id;
        m_state.dirty = true;
    }
}

void WindowContext::toggle_favourite(const ConnectionId& id) {
    if (auto action = m_mirror.toggle_favorite(id)) {
        dispatch_document_action(*action);
        m_state.dirty = true;
    }
}

void WindowContext::set_kind(actions::ConnectionKind kind) {
    m_form.set_kind(kind);
    m_fields.copy_from_model(m_state, m_form);
    m_state.dirty = true;
}

void WindowContext::set_auth(actions::AuthMethod auth) {
    // An auth method the form's kind cannot use is ignored, and the state is not marked dirty.
    if (actions::auth_compatible(auth, m_form.form.kind)) {
        m_form.form.auth = auth;
        m_state.dirty = true;
    }
}

void WindowContext::set_picture(actions::PictureQuality picture) {
    // Only VNC profiles have the setting; any other form keeps the default.
    if (m_form.form.kind == actions::ConnectionKind::Vnc) {
        m_form.form.picture = picture;
    }
    m_state.dirty = true;
}

void WindowContext::pick_device(std::size_t index) {
    // An index past the discovered devices is ignored.
    if (index >= m_devices.size()) {
        return;
    }
    m_form.pick_device(m_devices[index]);
    // The picked values replace what the fields hold, focused or not.
    for (int field = kNameField; field < kFieldCount; ++field) {
        m_fields.field(field).set_text(m_form.text(field));
    }
    m_fields.copy_from_model(m_state, m_form);
    focus_field(kNameField);
}

void WindowContext::save_form() {
    // Only a form on screen is saved: the model of a form left behind (a deleted connection's
    // among them) would otherwise come back as a new profile.
    if (!m_state.on_form_page()) {
        return;
    }
    // With problems nothing is saved: submit_attempted is set, and focus jumps to the first field
    // with a problem, if there is one.
    if (!m_form.problems().empty()) {
        m_form.submit_attempted = true;
        if (auto field = m_form.first_problem_field()) {
            focus_field(*field);
        }
        m_state.dirty = true;
        return;
    }
    // An edit keeps the connection's id. A new form, or an edit page without an id, gets a fresh
    // version-4 id.
    const ConnectionId id = m_state.view.page == ViewMode::Page::EditConnection && m_state.view.connection
                                ? *m_state.view.connection
                                : ConnectionId::new_v4();
    const auto upsert = m_mirror.save(actions::profile_from_form(m_form.form, id));
    dispatch_document_action(upsert);
    // The saved profile becomes the selection, and the view returns to the list.
    m_state.selection = id;
    release_keyboard_focus();
    m_state.view = ViewMode::list();
    m_state.dirty = true;
}

void WindowContext::close_narrow_flap() {
    if (m_state.narrow && m_state.flap_open()) {
        m_state.flap.close();
        m_state.dirty = true;
    }
}

void WindowContext::look_up_own_device_id() {
    // The lookup is skipped when there is no source, once looked_up() reports true, off the form
    // pages, or for any kind other than Pemu.
    if (!m_own_device_source || m_state.own_device.looked_up() || !m_state.on_form_page() ||
        m_form.form.kind != actions::ConnectionKind::Pemu) {
        return;
    }
    m_state.own_device = m_own_device_source();
    m_state.dirty = true;
}

} // namespace remote::app
