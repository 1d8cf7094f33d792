// The window's key handling: confirmations first, then a connected device session, then the
// window's own bindings, then the live SSH or VNC session.

#include "actions/ConnectionOrder.h"
#include "app/RemoteApp.h"
#include "rfb/VncInput.h"
#include "vt/KeyEncoding.h"

namespace remote::app {

using pemu_ui::KeyEvent;
using pemu_ui::NamedKey;

namespace {

// Only presses count; key events in any other state are ignored by the checks that use this.
bool is_pressed(const KeyEvent& event) { return event.state == pemu_ui::KeyState::Pressed; }

bool is_ctrl_letter(const KeyEvent& event, char letter) {
    if (!(event.modifiers.control || event.modifiers.super) || event.key.kind != pemu_ui::LogicalKey::Kind::Character ||
        event.key.character.size() != 1) {
        return false;
    }
    const char c = event.key.character[0];
    // `letter` must be lowercase; the uppercase form is also accepted, so Shift does not defeat
    // the binding, for example 'w' or 'W'.
    return c == letter || c == letter - 'a' + 'A';
}

} // namespace

bool RemoteApp::handle_key(const KeyEvent& event) {
    // While a confirmation waits, Escape cancels it and Enter confirms it, and nothing else
    // reaches the window or a session.
    if (m_controller.pending_confirmation()) {
        if (is_pressed(event) && event.key.is(NamedKey::Escape)) {
            m_controller.cancel_pending();
        } else if (is_pressed(event) && event.key.is(NamedKey::Enter)) {
            m_controller.confirm_pending();
        }
        return true; // every key belongs to the dialog while it is open
    }
    if (auto* device = std::get_if<device::DeviceSession>(&m_controller.slot());
        device != nullptr && device->status().kind == support::WorkerStatus::Kind::Connected) {
        // A connected device session gets the first chance at each key, and any outcome other than
        // NotTaken consumes the key.
        if (device->key_event(event, m_fullscreen, m_device_requests) != device::DeviceSession::KeyOutcome::NotTaken) {
            return true;
        }
    }
    // Bindings react only to presses; releases go straight on to the session.
    if (is_pressed(event) && handle_binding(event)) {
        return true;
    }
    return send_key_to_session(event);
}

bool RemoteApp::handle_binding(const KeyEvent& event) {
    const bool session_page = m_view.page == ViewMode::Page::Session;
    // Ctrl or Super with W disconnects from the session page and is checked before Escape.
    if (session_page && is_ctrl_letter(event, 'w')) {
        m_controller.disconnect();
        return true;
    }
    const auto status = m_controller.session_status();
    const bool live = status && status->is_live();
    // Escape first leaves fullscreen, then leaves a session page that is not live, then leaves the
    // form. On a live, windowed session it returns false, so the Escape reaches the session.
    if (event.key.is(NamedKey::Escape)) {
        if (session_page && m_fullscreen) {
            m_fullscreen = false;
            m_dirty = true;
            return true;
        }
        if (session_page && !live) {
            show_list_page();
            return true;
        }
        if (m_view.page == ViewMode::Page::NewConnection || m_view.page == ViewMode::Page::EditConnection) {
            show_list_page();
            return true;
        }
        return false;
    }
    // List keys act only on the list page with no field focused, so arrows and Enter typed into a
    // field are left for the field.
    if (m_view.page != ViewMode::Page::List || m_focused_field) {
        return false;
    }
    if (event.key.is(NamedKey::Enter) && m_selection) {
        m_controller.request_connection(*m_selection);
        return true;
    }
    if (event.key.is(NamedKey::ArrowDown) || event.key.is(NamedKey::ArrowUp)) {
        move_selection(event.key.is(NamedKey::ArrowDown) ? 1 : -1);
        return true;
    }
    return false;
}

void RemoteApp::move_selection(int step) {
    const auto order = actions::list_order(m_mirror.profiles(), m_search);
    if (order.empty()) {
        return;
    }
    std::size_t position = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (m_selection == m_mirror.profiles()[order[i]].id) {
            // The selection is clamped at both ends: in a three-row order with the selection at
            // i=2, step +1 gives min(3,2)=2. No selection, or one missing from the order, leaves
            // position 0 (the first row) for either step.
            position = step > 0 ? std::min(i + 1, order.size() - 1) : (i == 0 ? 0 : i - 1);
            break;
        }
    }
    m_selection = m_mirror.profiles()[order[position]].id;
    m_dirty = true;
}

bool RemoteApp::send_key_to_session(const KeyEvent& event) {
    if (m_view.page != ViewMode::Page::Session) {
        return false;
    }
    if (auto* ssh = std::get_if<ssh::SshSession>(&m_controller.slot())) {
        vt::TerminalKeyFacts facts;
        facts.session_page = true;
        facts.fullscreen = m_fullscreen;
        facts.ssh_connected = m_controller.ssh_connected();
        // A key the terminal does not want returns false so other handling can use it.
        if (!vt::key_goes_to_terminal(event, facts)) {
            return false;
        }
        const std::string bytes = vt::encode_terminal_key(event);
        // A key with no encoding is still consumed, although nothing is sent.
        if (!bytes.empty()) {
            // A refused key (busy or closed) is dropped silently; nothing is echoed locally.
            (void)ssh->send(bytes);
        }
        return true;
    }
    if (auto* vnc = std::get_if<rfb::VncSession>(&m_controller.slot())) {
        // VNC gets only presses, only while connected, and only keys that have a keysym;
        // everything else falls through to false.
        if (!is_pressed(event) || vnc->status().kind != support::WorkerStatus::Kind::Connected) {
            return false;
        }
        if (auto keysym = rfb::vnc_keysym(event)) {
            (void)vnc->submit_key_press(*keysym);
            return true;
        }
    }
    return false;
}

bool RemoteApp::handle_event(const pemu_ui::Event& event) {
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        return handle_key(*key);
    }
    return false;
}

} // namespace remote::app
