#pragma once

// A private D-Bus session bus for tests: dbus-daemon with the session configuration on a
// socket in a temporary folder, so the desktop's accessibility services (the accessibility bus
// launcher and the registry) are started on demand by activation, as on a desktop, with a
// runtime folder of their own. It is ready once it answers a call; it and everything it
// started are stopped when the fixture goes.

#include <memory>
#include <vector>
#include <string>

#include "fixtures/TestSupport.h"

namespace test_support {

class SessionBus {
public:
    /// Starts the bus, or returns nothing with `why` set when dbus-daemon is missing or silent.
    static std::unique_ptr<SessionBus> start(std::string* why = nullptr);
    ~SessionBus() = default;
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    /// The address to put in DBUS_SESSION_BUS_ADDRESS.
    [[nodiscard]] const std::string& address() const { return m_address; }

private:
    SessionBus() = default;

    std::unique_ptr<TempDir> m_dir;
    std::string m_address;
    std::unique_ptr<ChildProcess> m_daemon;
};

} // namespace test_support
