/*
 * Builds a LinkRelay with default options over the given directory and returns it as a plain relay
 * backend.
 */
#include "platform/relay/WindowRelay.h"

#include "platform/relay/LinkRelay.h"

namespace pemu_ui::relay {

std::unique_ptr<RelayBackend> make_window_relay(const discovery::DeviceDirectory& directory) {
    return std::make_unique<LinkRelay>(directory, LinkRelay::Options{});
}

} // namespace pemu_ui::relay
