#pragma once

#include "actions/ConnectionProfile.h"
#include "device/SessionIdCounter.h"
#include "doc/ConnectionMirror.h"
#include "platform/relay/RequestEndpoint.h"

namespace remote::app {

/// What the session controller needs from the window that owns it: the connection mirror,
/// page changes, and the device request queue. RemoteApp implements it; UI thread only.
class ControllerContext {
public:
    virtual ~ControllerContext() = default;

    [[nodiscard]] virtual const doc::ConnectionMirror& mirror() const = 0;
    /// The mirror's last use of `id` becomes "just now" (the document is not written).
    virtual void mark_used_now(const actions::ConnectionId& id) = 0;
    /// Removes the profile from the mirror at once, dispatches its deletion to the document and
    /// moves the selection on when it was selected.
    virtual void delete_connection(const actions::ConnectionId& id) = 0;

    virtual void show_session_page(const actions::ConnectionId& id) = 0;
    virtual void show_list_page() = 0;
    virtual void show_new_connection_form() = 0;
    virtual void show_edit_form(const actions::ConnectionId& id) = 0;
    virtual void leave_fullscreen() = 0;
    /// Forgets the remote picture, where it was drawn and the pressed pointer buttons.
    virtual void clear_remote_image() = 0;
    virtual void release_keyboard_focus() = 0;
    virtual void mark_dirty() = 0;

    virtual pemu_ui::relay::RequestEndpoint& device_requests() = 0;
    virtual device::SessionIdCounter& device_session_ids() = 0;
};

} // namespace remote::app
