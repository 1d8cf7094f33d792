#pragma once

#include <string>

#include "platform/endpoint/EndpointId.h"

namespace remote::app {

/// This machine's device id as the window shows it, so a person can compare it with the id a
/// device's host asks them to allow. Either the id in its grouped form, or why it is unknown.
/// A plain value; UI thread.
struct OwnDeviceId {
    /// The 64 digits in sixteen groups of four; empty when the id is unknown.
    std::string grouped;
    /// Why the id is unknown (a sentence); empty when it is known or was never looked up.
    std::string problem;

    [[nodiscard]] static OwnDeviceId of(const pemu_endpoint::EndpointId& id) {
        return {id.to_grouped_string(), {}};
    }
    /// Reads this user's endpoint identity, creating it on first use as a device connection
    /// would. Never fails: a missing or refused identity becomes `problem`.
    [[nodiscard]] static OwnDeviceId load_for_user();

    /// Whether the id was looked up, successfully or not.
    [[nodiscard]] bool looked_up() const { return !grouped.empty() || !problem.empty(); }

    /// The line the window shows: "This device: " and the id, or the problem; empty when the
    /// id was never looked up.
    [[nodiscard]] std::string text() const;
};

/// The grouped form of `host` when it is a device endpoint id, else nothing: the whole id of
/// a picked device, for comparing by eye.
[[nodiscard]] std::string grouped_endpoint(std::string_view host);

} // namespace remote::app
