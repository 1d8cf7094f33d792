#pragma once

#include <functional>
#include <vector>

#include "actions/RemoteAction.h"
#include "app/ControllerContext.h"
#include "app/FormState.h"
#include "app/SampleWorkspace.h"
#include "app/TextFields.h"
#include "app/WindowState.h"
#include "platform/actions/ActionHost.h"

namespace remote::app {

/// The window state as the session controller and the command dispatcher change it: page
/// changes, keyboard focus, the mirror's optimistic edits and the document actions behind
/// them. It owns nothing; RemoteApp owns every piece it refers to. UI thread only.
class WindowContext final : public ControllerContext {
public:
    WindowContext(WindowState& state, FormState& form, TextFields& fields, doc::ConnectionMirror& mirror,
                  const std::vector<DiscoveredDevice>& devices, pemu_ui::ActionHost& action_host,
                  pemu_ui::relay::RequestEndpoint& device_requests, device::SessionIdCounter& device_ids)
        : m_state(state), m_form(form), m_fields(fields), m_mirror(mirror), m_devices(devices),
          m_action_host(action_host), m_device_requests(device_requests), m_device_ids(device_ids) {}

    // ControllerContext.
    [[nodiscard]] const doc::ConnectionMirror& mirror() const override { return m_mirror; }
    void mark_used_now(const actions::ConnectionId& id) override;
    void delete_connection(const actions::ConnectionId& id) override;
    void show_session_page(const actions::ConnectionId& id) override;
    void show_list_page() override;
    void show_new_connection_form() override;
    void show_edit_form(const actions::ConnectionId& id) override;
    void leave_fullscreen() override;
    void clear_remote_image() override;
    void release_keyboard_focus() override;
    void mark_dirty() override { m_state.dirty = true; }
    pemu_ui::relay::RequestEndpoint& device_requests() override { return m_device_requests; }
    device::SessionIdCounter& device_session_ids() override { return m_device_ids; }

    // What the window's commands need beyond the controller's.
    void focus_field(int index);
    /// Empties the search text and releases focus (Escape in the search box).
    void clear_search();
    /// The focused field's text changed: copy it into its model text (a port keeps its digits).
    void field_edited(int index);
    /// Replaces a field's text as typing would leave it (a port keeps its digits), then focuses
    /// the field; a new search selects the first row it shows and scrolls to the top.
    void set_field_text(int index, std::string text);
    void select(const actions::ConnectionId& id);
    void toggle_favourite(const actions::ConnectionId& id);
    void set_kind(actions::ConnectionKind kind);
    void set_auth(actions::AuthMethod auth);
    void set_picture(actions::PictureQuality picture);
    void pick_device(std::size_t index);
    void save_form();
    /// Closes an open rail in a narrow window (pages change under it).
    void close_narrow_flap();
    /// Where this machine's device id comes from; none (the default) never looks it up.
    void set_own_device_source(std::function<OwnDeviceId()> source) {
        m_own_device_source = std::move(source);
    }
    /// While the device form is shown, looks this machine's id up once, so the form can show
    /// it. The lookup may create the identity, as a device connection would; it is put off
    /// until then so a window that never offers a device connection never touches it.
    void look_up_own_device_id();

    [[nodiscard]] WindowState& state() { return m_state; }
    [[nodiscard]] FormState& form() { return m_form; }
    [[nodiscard]] TextFields& fields() { return m_fields; }
    [[nodiscard]] doc::ConnectionMirror& mirror_mut() { return m_mirror; }

private:
    void dispatch_document_action(const actions::RemoteAction& action);

    WindowState& m_state;
    FormState& m_form;
    TextFields& m_fields;
    doc::ConnectionMirror& m_mirror;
    const std::vector<DiscoveredDevice>& m_devices;
    pemu_ui::ActionHost& m_action_host;
    pemu_ui::relay::RequestEndpoint& m_device_requests;
    device::SessionIdCounter& m_device_ids;
    std::function<OwnDeviceId()> m_own_device_source;
};

} // namespace remote::app
