/*
 * Gives each UiCommand alternative its log and test name. The name is looked up by the variant's
 * index in a table listed in the same order as the variant.
 */
#include "app/UiCommand.h"

#include <array>

namespace remote::app {

std::string_view command_name(const UiCommand& command) {
    static constexpr std::array<std::string_view, kUiCommandCount> kNames = {
        "ShowList",
        "NewConnection",
        "EditConnection",
        "StartConnection",
        "RequestConnection",
        "SelectConnection",
        "ToggleFavourite",
        "RequestDelete",
        "RequestTrustHostKey",
        "RequestForgetHostKey",
        "ConfirmPending",
        "CancelPending",
        "FocusField",
        "SetKind",
        "SetAuth",
        "SaveForm",
        "CancelForm",
        "ToggleScaleMode",
        "ToggleFullscreen",
        "Disconnect",
        "PickDiscoveredDevice",
        "ToggleNavigation",
        "AnswerCredential",
        "CancelCredential",
        "ToggleRememberSecret",
        "SetPicture",
    };
    // For a variant holding a value, index() is below kUiCommandCount, which the header's
    // static_assert ties to the variant size, so the lookup stays in range.
    return kNames[command.index()];
}

} // namespace remote::app
