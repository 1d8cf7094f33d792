#pragma once

// The window's one vocabulary of user intents. Hit regions, key bindings and accessibility
// actions all produce a UiCommand, and the command dispatcher is the one place that carries
// them out. The tag of a command is its position in the variant; the accessibility tree and
// the key bindings refer to those numbers, so the order below must never change.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "actions/ConnectionProfile.h"

namespace remote::app {

namespace cmd {

struct ShowList {
    friend bool operator==(const ShowList&, const ShowList&) = default;
};
struct NewConnection {
    friend bool operator==(const NewConnection&, const NewConnection&) = default;
};
struct EditConnection {
    actions::ConnectionId id;
    friend bool operator==(const EditConnection&, const EditConnection&) = default;
};
struct StartConnection {
    actions::ConnectionId id;
    friend bool operator==(const StartConnection&, const StartConnection&) = default;
};
struct RequestConnection {
    actions::ConnectionId id;
    friend bool operator==(const RequestConnection&, const RequestConnection&) = default;
};
struct SelectConnection {
    actions::ConnectionId id;
    friend bool operator==(const SelectConnection&, const SelectConnection&) = default;
};
struct ToggleFavourite {
    actions::ConnectionId id;
    friend bool operator==(const ToggleFavourite&, const ToggleFavourite&) = default;
};
struct RequestDelete {
    actions::ConnectionId id;
    friend bool operator==(const RequestDelete&, const RequestDelete&) = default;
};
struct RequestTrustHostKey {
    actions::ConnectionId id;
    friend bool operator==(const RequestTrustHostKey&, const RequestTrustHostKey&) = default;
};
struct RequestForgetHostKey {
    actions::ConnectionId id;
    friend bool operator==(const RequestForgetHostKey&, const RequestForgetHostKey&) = default;
};
struct ConfirmPending {
    friend bool operator==(const ConfirmPending&, const ConfirmPending&) = default;
};
struct CancelPending {
    friend bool operator==(const CancelPending&, const CancelPending&) = default;
};
/// Field 0 is the list's search box; 1 to 5 are the form's name, host, port, user and group.
struct FocusField {
    int field = 0;
    friend bool operator==(const FocusField&, const FocusField&) = default;
};
struct SetKind {
    actions::ConnectionKind kind = actions::ConnectionKind::Ssh;
    friend bool operator==(const SetKind&, const SetKind&) = default;
};
struct SetAuth {
    actions::AuthMethod auth = actions::AuthMethod::Password;
    friend bool operator==(const SetAuth&, const SetAuth&) = default;
};
struct SaveForm {
    friend bool operator==(const SaveForm&, const SaveForm&) = default;
};
struct CancelForm {
    friend bool operator==(const CancelForm&, const CancelForm&) = default;
};
struct ToggleScaleMode {
    friend bool operator==(const ToggleScaleMode&, const ToggleScaleMode&) = default;
};
struct ToggleFullscreen {
    friend bool operator==(const ToggleFullscreen&, const ToggleFullscreen&) = default;
};
struct Disconnect {
    friend bool operator==(const Disconnect&, const Disconnect&) = default;
};
struct PickDiscoveredDevice {
    std::size_t index = 0;
    friend bool operator==(const PickDiscoveredDevice&, const PickDiscoveredDevice&) = default;
};
struct ToggleNavigation {
    friend bool operator==(const ToggleNavigation&, const ToggleNavigation&) = default;
};
/// The credential dialog's Connect: the masked field answers the open question.
struct AnswerCredential {
    friend bool operator==(const AnswerCredential&, const AnswerCredential&) = default;
};
/// The credential dialog's Cancel: the connection attempt ends.
struct CancelCredential {
    friend bool operator==(const CancelCredential&, const CancelCredential&) = default;
};
/// The credential dialog's "Remember in keyring".
struct ToggleRememberSecret {
    friend bool operator==(const ToggleRememberSecret&, const ToggleRememberSecret&) = default;
};
/// The form's picture setting (VNC).
struct SetPicture {
    actions::PictureQuality picture = actions::PictureQuality::Balanced;
    friend bool operator==(const SetPicture&, const SetPicture&) = default;
};

} // namespace cmd

using UiCommand =
    std::variant<cmd::ShowList, cmd::NewConnection, cmd::EditConnection, cmd::StartConnection,
                 cmd::RequestConnection, cmd::SelectConnection, cmd::ToggleFavourite, cmd::RequestDelete,
                 cmd::RequestTrustHostKey, cmd::RequestForgetHostKey, cmd::ConfirmPending, cmd::CancelPending,
                 cmd::FocusField, cmd::SetKind, cmd::SetAuth, cmd::SaveForm, cmd::CancelForm,
                 cmd::ToggleScaleMode, cmd::ToggleFullscreen, cmd::Disconnect, cmd::PickDiscoveredDevice,
                 cmd::ToggleNavigation, cmd::AnswerCredential, cmd::CancelCredential,
                 cmd::ToggleRememberSecret, cmd::SetPicture>;

inline constexpr std::size_t kUiCommandCount = 26;
static_assert(std::variant_size_v<UiCommand> == kUiCommandCount);

/// The fixed tag of a command (0 ShowList … 24 ToggleRememberSecret, 25 SetPicture).
[[nodiscard]] inline std::uint8_t command_tag(const UiCommand& command) {
    return static_cast<std::uint8_t>(command.index());
}

/// The command's name as written in logs and tests ("ShowList").
[[nodiscard]] std::string_view command_name(const UiCommand& command);

} // namespace remote::app
