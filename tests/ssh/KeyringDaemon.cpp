/*
 * Starts one gnome-keyring-daemon per test process on a private session bus, with its own home,
 * data, config and runtime folders under a temporary directory. start checks for the tools, brings
 * up the bus, and launches the daemon with a keyring password fed on standard input. It then polls
 * the bus twice: first until org.freedesktop.secrets has an owner, then until the default alias
 * names the login collection. Only after both succeed is the bus address exported to this process.
 * shared keeps the result, or the failure text, in function statics, and the destructor clears the
 * variable and stops the daemon.
 */
#include "KeyringDaemon.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <sys/stat.h>

namespace ssh_test {

namespace {

/// How long the daemon may take to own its name on the bus.
constexpr auto kReadyLimit = std::chrono::seconds(20);

} // namespace

std::unique_ptr<KeyringDaemon> KeyringDaemon::start(std::string* why) {
    // Both programs are looked up before anything is created, so a missing tool fails fast with no
    // bus or folders left behind.
    const auto program = test_support::find_program("gnome-keyring-daemon");
    const auto send = test_support::find_program("dbus-send");
    if (!program || !send) {
        *why = "gnome-keyring-daemon or dbus-send is not installed";
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it and plain new is used.
    std::unique_ptr<KeyringDaemon> keyring(new KeyringDaemon());
    keyring->m_bus = test_support::SessionBus::start(why);
    if (!keyring->m_bus) {
        return nullptr;
    }
    const std::string& address = keyring->m_bus->address();
    std::map<std::string, std::string> env;
    // The mkdir results are not checked; each folder is private to the user (0700).
    for (const char* folder : {"home", "data", "config", "run"}) {
        const std::string path = keyring->m_dir.file(folder);
        ::mkdir(path.c_str(), 0700);
    }
    env = {{"HOME", keyring->m_dir.file("home")},
           {"XDG_DATA_HOME", keyring->m_dir.file("data")},
           {"XDG_CONFIG_HOME", keyring->m_dir.file("config")},
           {"XDG_RUNTIME_DIR", keyring->m_dir.file("run")},
           {"DBUS_SESSION_BUS_ADDRESS", address}};
    // "--unlock" reads the login keyring's password from standard input; the daemon creates
    // the login keyring (the default collection) only for a password that is not empty.
    const std::string password_file = keyring->m_dir.file("password");
    test_support::write_file(password_file, "test-keyring", 0600);
    // The shell wrapper redirects the password file into standard input: $0 is the daemon path and
    // $1 the file. exec replaces the shell, so the child process is the daemon itself and
    // running() and stop() act on it.
    keyring->m_daemon = std::make_unique<test_support::ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "exec \"$0\" --foreground --unlock --components=secrets < \"$1\"", *program,
                                 password_file},
        keyring->m_dir.file("daemon.log"), env);
    const bool ready = test_support::wait_until(
        [&] {
            std::string reply;
            // A daemon that has exited ends this wait early; the running() check further down then
            // reports it as a failure.
            return !keyring->m_daemon->running() ||
                   (test_support::run_command({*send, "--bus=" + address, "--print-reply",
                                               "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus.NameHasOwner",
                                               "string:org.freedesktop.secrets"},
                                              &reply) == 0 &&
                    reply.find("boolean true") != std::string::npos);
        },
        kReadyLimit);
    // The name is owned before the login keyring is made; it is there once it is the default.
    const bool unlocked =
        ready && test_support::wait_until(
                     [&] {
                         std::string reply;
                         return test_support::run_command(
                                    {*send, "--bus=" + address, "--print-reply",
                                     "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                     "org.freedesktop.Secret.Service.ReadAlias", "string:default"},
                                    &reply) == 0 &&
                                reply.find("collection/login") != std::string::npos;
                     },
                     kReadyLimit);
    // The failure text carries the daemon's log, or only the prefix when the log cannot be read.
    if (!unlocked || !keyring->m_daemon->running()) {
        *why = "gnome-keyring-daemon did not come up: " +
               test_support::read_file(keyring->m_dir.file("daemon.log")).value_or("");
        return nullptr;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return keyring;
}

KeyringDaemon* KeyringDaemon::shared(std::string* why) {
    static std::string failure;
    // The static is initialised once, so start runs on the first call only. Its failure text is
    // kept so that every later call reports the same reason.
    static const std::unique_ptr<KeyringDaemon> daemon = start(&failure);
    if (!daemon) {
        *why = failure;
    }
    return daemon.get();
}

// The variable is removed before the daemon stops, so nothing in this process is left pointing at
// a bus that is going away.
KeyringDaemon::~KeyringDaemon() {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (m_daemon) {
        m_daemon->stop();
    }
}

} // namespace ssh_test
