/*
 * Maps an accessibility action on a node id to the command a click on that control would dispatch,
 * or to a direct edit of a field's text. perform checks window state first. An open confirmation
 * admits only Activate on its two buttons, and a current credential prompt sends every id to
 * on_credential. Otherwise the id is matched by prefix (field, kind, auth, picture, device), then
 * exactly against a table of plain buttons, and last as a connection id followed by a verb after
 * its last colon. A false return means no command was dispatched and no text was set.
 */
#include "app/access/SemanticActions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>

#include "actions/ConnectionOrder.h"

namespace remote::app {

using actions::AuthMethod;
using actions::ConnectionKind;
using Kind = pemu_ui::SemanticActionKind;

namespace {

// Shortens `id` in place only on a match, so a failed test leaves it whole for the next prefix
// tried; perform relies on this when it reuses `rest` across its checks.
bool take_prefix(std::string_view& id, std::string_view prefix) {
    if (!id.starts_with(prefix)) {
        return false;
    }
    id.remove_prefix(prefix.size());
    return true;
}

// A name's position in this fixed order is the index handed to set_field_text and FocusField, so
// "port" gives 3. An unknown name gives nothing, and on_field then refuses the action.
std::optional<int> field_index(std::string_view name) {
    constexpr std::array<std::string_view, kFieldCount> kNames = {"search", "name", "host",
                                                                  "port",   "user", "group"};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

// Any other text, including an empty one, falls back to Password; perform still checks the result
// against the form's kind before dispatching it.
AuthMethod auth_from_text(std::string_view text) {
    if (text == "public-key") {
        return AuthMethod::PublicKey;
    }
    if (text == "device-identity") {
        return AuthMethod::DeviceIdentity;
    }
    return AuthMethod::Password;
}

// Used to state, control by control, which action kinds that control accepts.
bool one_of(Kind kind, std::initializer_list<Kind> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

} // namespace

// Always returns true so it can close a chain of && checks; the chain's result is then decided
// only by the checks before it, and the command is sent only when they all pass.
bool SemanticActions::dispatch(UiCommand command) {
    m_dispatcher.dispatch(command);
    return true;
}

bool SemanticActions::perform(std::string_view id, const pemu_ui::SemanticAction& action) {
    const Kind kind = action.kind;
    // Checked before the credential prompt, so while a confirmation is open even the credential
    // controls under it do not answer.
    if (m_controller.pending_confirmation()) {
        // Nothing past an open dialog can be operated.
        if (kind != Kind::Activate) {
            return false;
        }
        if (id == "remote.confirmation.cancel") {
            return dispatch(cmd::CancelPending{});
        }
        if (id == "remote.confirmation.confirm") {
            return dispatch(cmd::ConfirmPending{});
        }
        return false;
    }
    // on_credential knows only the credential ids, so form, list and navigation nodes are refused
    // while a prompt is current.
    if (m_controller.prompts().current_prompt() != nullptr) {
        return on_credential(id, action);
    }

    // `rest` is shortened by each successful take_prefix, while `id` stays whole for the exact
    // matches in the plain table below.
    std::string_view rest = id;
    if (take_prefix(rest, "remote.field:")) {
        return on_field(rest, action);
    }
    if (take_prefix(rest, "remote.kind:")) {
        return one_of(kind, {Kind::Activate, Kind::Toggle}) &&
               dispatch(cmd::SetKind{actions::kind_from_document_text(rest)});
    }
    if (take_prefix(rest, "remote.auth:")) {
        const AuthMethod auth = auth_from_text(rest);
        // Only the methods the form's kind offers.
        return one_of(kind, {Kind::Activate, Kind::Toggle}) &&
               actions::auth_compatible(auth, m_form.form.kind) && dispatch(cmd::SetAuth{auth});
    }
    // The suffix is compared with each quality's identifier; a suffix matching none is refused,
    // and a match is accepted only while the form's kind is VNC.
    if (take_prefix(rest, "remote.picture:")) {
        for (auto picture : actions::kAllPictureQualities) {
            if (actions::picture_identifier(picture) == rest) {
                return one_of(kind, {Kind::Activate, Kind::Toggle}) &&
                       m_form.form.kind == ConnectionKind::Vnc && dispatch(cmd::SetPicture{picture});
            }
        }
        return false;
    }
    // The suffix must be a whole unsigned decimal number: "2" gives index 2, while "", "2x" and
    // "-1" all fail the check below.
    if (take_prefix(rest, "remote.device:")) {
        std::size_t index = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
        if (rest.empty() || error != std::errc{} || end != rest.data() + rest.size()) {
            return false;
        }
        return one_of(kind, {Kind::Activate, Kind::Focus}) && dispatch(cmd::PickDiscoveredDevice{index});
    }
    // Buttons found by one exact id each; only the scale button sets `toggles`, so it alone also
    // answers a Toggle action.
    struct Plain {
        std::string_view id;
        bool toggles; ///< takes Toggle as well as Activate
        UiCommand command;
    };
    const Plain plain[] = {
        {"remote.nav.toggle", false, cmd::ToggleNavigation{}},
        {"remote.nav.list", false, cmd::ShowList{}},
        {"remote.connection.new", false, cmd::NewConnection{}},
        {"remote.form.cancel", false, cmd::CancelForm{}},
        {"remote.form.save", false, cmd::SaveForm{}},
        {"remote.session.disconnect", false, cmd::Disconnect{}},
        {"remote.session.scale", true, cmd::ToggleScaleMode{}},
        {"remote.session.fullscreen", false, cmd::ToggleFullscreen{}},
    };
    // Matching uses the full id, so ids that share a beginning with these do not match by accident
    // and fall through to the connection check.
    for (const auto& p : plain) {
        if (id == p.id) {
            return (kind == Kind::Activate || (p.toggles && kind == Kind::Toggle)) && dispatch(p.command);
        }
    }
    // Ids here carry a connection id and a verb, as in "remote.connection:<id>:connect".
    if (take_prefix(rest, "remote.connection:")) {
        return on_connection(rest, kind);
    }
    return false;
}

bool SemanticActions::on_credential(std::string_view id, const pemu_ui::SemanticAction& action) {
    // Nothing past the credential dialog can be operated while it is open.
    const Kind kind = action.kind;
    // A SetValue writes the secret straight into the dispatcher instead of sending a command;
    // Activate and Focus succeed with no effect.
    if (id == "remote.credential.field") {
        if (kind == Kind::SetValue) {
            m_dispatcher.set_secret_text(action.value);
            return true;
        }
        return one_of(kind, {Kind::Activate, Kind::Focus}); // it holds the focus already
    }
    // Refused unless a question is open and reports a keyring, the same case in which the dialog
    // draws the checkbox.
    if (id == "remote.credential.remember") {
        const auto* question = m_controller.prompts().open();
        return one_of(kind, {Kind::Activate, Kind::Toggle}) && question != nullptr &&
               question->keyring_available && dispatch(cmd::ToggleRememberSecret{});
    }
    if (id == "remote.credential.connect") {
        return kind == Kind::Activate && dispatch(cmd::AnswerCredential{});
    }
    if (id == "remote.credential.cancel") {
        return kind == Kind::Activate && dispatch(cmd::CancelCredential{});
    }
    return false;
}

// An unknown name is refused before the action kind is looked at. SetValue replaces the field's
// text directly, while Activate and Focus move the focus by command.
bool SemanticActions::on_field(std::string_view name, const pemu_ui::SemanticAction& action) {
    const auto index = field_index(name);
    if (!index) {
        return false;
    }
    if (action.kind == Kind::SetValue) {
        m_dispatcher.set_field_text(*index, action.value);
        return true;
    }
    return one_of(action.kind, {Kind::Activate, Kind::Focus}) && dispatch(cmd::FocusField{*index});
}

// Splits at the last colon, so an id text holding colons stays whole: "a:b:edit" gives id text
// "a:b" and verb "edit". The id text must parse, or the action is refused.
bool SemanticActions::on_connection(std::string_view rest, Kind kind) {
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const auto parsed = actions::ConnectionId::parse(rest.substr(0, colon));
    if (!parsed) {
        return false;
    }
    const actions::ConnectionId id = *parsed;
    const std::string_view verb = rest.substr(colon + 1);
    if (verb == "select") {
        // ScrollIntoView only selects a connection the current search shows: the profiles are
        // ordered by list_order with the window's search, and an id missing from that order is
        // refused. The scroll callback runs after the selection, so it moves to the newly selected
        // row.
        if (kind == Kind::ScrollIntoView) {
            const auto& profiles = m_mirror.profiles();
            const auto order = actions::list_order(profiles, m_state.search);
            const bool shown =
                std::any_of(order.begin(), order.end(), [&](std::size_t i) { return profiles[i].id == id; });
            if (!shown) {
                return false;
            }
            m_dispatcher.dispatch(cmd::SelectConnection{id});
            m_scroll_selection_into_view();
            return true;
        }
        return one_of(kind, {Kind::Activate, Kind::Focus}) && dispatch(cmd::SelectConnection{id});
    }
    if (verb == "favorite") {
        return one_of(kind, {Kind::Activate, Kind::Toggle}) && dispatch(cmd::ToggleFavourite{id});
    }
    // Each remaining verb takes only Activate; an unknown verb is refused.
    const struct {
        std::string_view verb;
        UiCommand command;
    } verbs[] = {{"edit", cmd::EditConnection{id}},
                 {"connect", cmd::RequestConnection{id}},
                 {"delete", cmd::RequestDelete{id}},
                 {"trust-host-key", cmd::RequestTrustHostKey{id}},
                 {"forget-host-key", cmd::RequestForgetHostKey{id}}};
    for (const auto& v : verbs) {
        if (verb == v.verb) {
            return kind == Kind::Activate && dispatch(v.command);
        }
    }
    return false;
}

} // namespace remote::app
