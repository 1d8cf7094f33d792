/*
 * Maps each alternative of a SessionSlot to the status it reports. Live sessions ask their worker,
 * the failed, unavailable and static entries build a status from their own stored fields, and the
 * empty slot yields nothing.
 */
#include "app/SessionSlot.h"

#include "support/Overloaded.h"

namespace remote::app {

std::optional<support::WorkerStatus> slot_status(const SessionSlot& slot) {
    return std::visit(
        support::Overloaded{
            [](const std::monostate&) -> std::optional<support::WorkerStatus> { return std::nullopt; },
            [](const ssh::SshSession& s) -> std::optional<support::WorkerStatus> { return s.status(); },
            [](const rfb::VncSession& s) -> std::optional<support::WorkerStatus> { return s.status(); },
            [](const device::DeviceSession& s) -> std::optional<support::WorkerStatus> { return s.status(); },
            [](const FailedSlot& s) -> std::optional<support::WorkerStatus> {
                return support::WorkerStatus::failed(s.message);
            },
            [](const UnavailableSlot& s) -> std::optional<support::WorkerStatus> {
                // The status text is the availability message for this availability and kind,
                // copied into an owned string.
                return support::WorkerStatus::unavailable(
                    std::string(actions::availability_message(s.availability, s.kind)));
            },
            [](const StaticSlot& s) -> std::optional<support::WorkerStatus> { return s.status; },
        },
        slot);
}

} // namespace remote::app
