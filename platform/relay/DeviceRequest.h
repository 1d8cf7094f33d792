#pragma once

#include <cstdint>
#include <variant>

#include "platform/endpoint/EndpointId.h"
#include "platform/relay/DeviceInput.h"

namespace pemu_ui::relay {

/// A request from the application to the relay, queued on the request endpoint and handled
/// by the platform in queue order.
struct DeviceRequest {
    /// Open a session with the device `endpoint` under the application's `session_id`.
    struct Open {
        pemu_endpoint::EndpointId endpoint;
        std::uint64_t session_id = 0;
        friend bool operator==(const Open&, const Open&) = default;
    };
    /// Send one input to the device of `session_id`.
    struct Input {
        DeviceInput input;
        std::uint64_t session_id = 0;
        friend bool operator==(const Input&, const Input&) = default;
    };
    /// End the session `session_id`.
    struct Close {
        std::uint64_t session_id = 0;
        friend bool operator==(const Close&, const Close&) = default;
    };

    std::variant<Open, Input, Close> value;

    [[nodiscard]] std::uint64_t session_id() const {
        return std::visit([](const auto& request) { return request.session_id; }, value);
    }
    [[nodiscard]] bool is_input() const { return std::holds_alternative<Input>(value); }

    friend bool operator==(const DeviceRequest&, const DeviceRequest&) = default;
};

} // namespace pemu_ui::relay
