#pragma once

// A real Secret Service for tests: a private session bus with gnome-keyring-daemon on it,
// its login keyring made and unlocked with an empty password, and home and data folders of
// its own. The keyring library connects to the bus once per process, so a test process has one
// daemon, started by the first test that asks for it and pointed to by this process's
// DBUS_SESSION_BUS_ADDRESS until the process ends.

#include <memory>
#include <string>

#include "atspi/SessionBus.h"
#include "fixtures/TestSupport.h"

namespace ssh_test {

class KeyringDaemon {
  public:
    /// The process's daemon, started on the first call; nothing with `why` set when it cannot
    /// start (and every later call says the same). Test thread.
    static KeyringDaemon* shared(std::string* why);
    ~KeyringDaemon();
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  private:
    KeyringDaemon() = default;
    static std::unique_ptr<KeyringDaemon> start(std::string* why);

    test_support::TempDir m_dir;
    std::unique_ptr<test_support::SessionBus> m_bus;
    std::unique_ptr<test_support::ChildProcess> m_daemon;
};

} // namespace ssh_test
