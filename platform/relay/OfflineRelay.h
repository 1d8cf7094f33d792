#pragma once

#include <functional>
#include <vector>

#include "platform/relay/RelayBackend.h"

namespace pemu_ui::relay {

/// The backend of a platform that has no route to the encrypted relay: every Open is answered
/// at once with Disconnected ("Encrypted relay disconnected"), so a device session fails with
/// an honest reason instead of waiting forever. Input and Close need no answer.
/// Threads: the pumping thread only.
class OfflineRelay final : public RelayBackend {
public:
    void handle(const DeviceRequest& request) override;
    void take_events(std::vector<DeviceEvent>& out) override;
    void set_event_wake(std::function<void()> wake) override { m_wake = std::move(wake); }

private:
    std::vector<DeviceEvent> m_events;
    std::function<void()> m_wake;
};

} // namespace pemu_ui::relay
