// Feeds arbitrary payloads to the readers of actions that arrive from outside the window: a
// "remote.action" goes the whole way a dispatched action goes (registry, decoder, apply to a
// fresh document, commit), a "remote.operation" through its decoder. Whatever a reader
// accepts must survive another encode and decode unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "actions/RemoteAction.h"
#include "actions/RemoteOperation.h"
#include "doc/RemoteActionKind.h"
#include "platform/actions/ActionRegistry.h"
#include "platform/actions/Transport.h"
#include "platform/doc/Document.h"

namespace {

void check_action(std::string_view payload) {
    pemu_actions::ActionRegistry registry;
    if (!remote::doc::register_remote_action(registry)) {
        std::abort();
    }
    pemu_ui::doc::Document document;
    // The transport the host dispatches through, without the host's log line per refusal.
    pemu_actions::LocalTransport transport(registry, document);
    const pemu_actions::EncodedAction encoded{std::string(remote::actions::kRemoteActionKind), std::string(payload)};
    auto dispatched = pemu_actions::dispatch_by(transport, encoded);
    auto action = remote::actions::decode_action(payload);
    // A payload the decoder refuses never reaches the document, and an action that fails to
    // apply leaves nothing behind.
    if ((!action && dispatched) || (!dispatched && (!document.changes().empty() || document.has_pending()))) {
        std::abort();
    }
    if (!action) {
        return;
    }
    const std::string again = remote::actions::encode_action(*action);
    auto round_trip = remote::actions::decode_action(again);
    if (!round_trip || !(*round_trip == *action)) {
        std::abort();
    }
}

void check_operation(std::string_view payload) {
    auto operation = remote::actions::decode_operation(payload);
    if (!operation) {
        return;
    }
    const std::string again = remote::actions::encode_operation(*operation);
    auto round_trip = remote::actions::decode_operation(again);
    if (!round_trip || !(*round_trip == *operation)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0) {
        check_action(payload);
    } else {
        check_operation(payload);
    }
    return 0;
}
