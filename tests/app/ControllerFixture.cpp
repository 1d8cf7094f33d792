/*
 * Builds and drives a RemoteApp for controller tests. The constructor prepares the state folder
 * and registers the remote action kinds on the platform app. make_app then creates the app, binds
 * its action host to the in-memory document and synchronises it, and edit_in_document writes later
 * changes through that same document. The waiting helpers poll within a bounded time and drain SSH
 * output on every poll, so an SSH session's screen keeps moving while a test waits for its status
 * or its text.
 */
#include "ControllerFixture.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace app_test {

using remote::actions::ConnectionKind;
using remote::actions::ConnectionProfile;

ControllerFixture::ControllerFixture() {
    ::mkdir(m_temp.file("state").c_str(), 0700);
    // Done once per fixture, before make_app binds an app's action host to this registry.
    remote::doc::register_action_kinds(m_platform);
}

void ControllerFixture::make_app(std::vector<ConnectionProfile> profiles) {
    // The previous app goes first, so nothing still bound to the old document outlives its
    // replacement on the next line.
    m_app.reset();
    m_document = pemu_ui::doc::Document();
    m_app = std::make_unique<remote::app::RemoteApp>(remote::app::AppMode::Normal, std::move(profiles),
                                                     std::vector<remote::app::DiscoveredDevice>{});
    // Tests never reach the desktop's keyring.
    m_app->controller().set_use_keyring(false);
    m_app->action_host()->bind(m_platform.action_registry(), m_document);
    m_app->document_changed(m_document);
    m_app->document_changed(m_document);
}

void ControllerFixture::edit_in_document(const ConnectionProfile& edited) {
    // ASSERT_TRUE returns from this function on failure, so a failed upsert or commit never
    // reaches the app.
    ASSERT_TRUE(remote::doc::upsert_profile(m_document, edited).has_value());
    ASSERT_TRUE(m_document.commit().has_value());
    // The edit is committed before the app is told, so the app synchronises with the stored state.
    m_app->document_changed(m_document);
}

void ControllerFixture::drain_ssh() {
    // Only an SSH session has output to drain; an empty slot or any other kind of session is left
    // alone.
    if (auto* ssh = std::get_if<remote::ssh::SshSession>(&m_app->controller().slot())) {
        ssh->drain_output();
    }
}

bool ControllerFixture::screen_contains(const std::string& text) const {
    const auto* ssh = std::get_if<remote::ssh::SshSession>(&m_app->controller().slot());
    if (ssh == nullptr) {
        return false;
    }
    const auto lines = ssh->screen_lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

bool ControllerFixture::wait_for(const std::function<bool()>& ready) {
    return test_support::wait_until(
        [&] {
            // Draining before each check lets the session take in its output, as painting does, so
            // screen_contains sees current lines.
            drain_ssh();
            return ready();
        },
        std::chrono::seconds(20));
}

support::WorkerStatus ControllerFixture::wait_settled() {
    // Only a session that has left Connecting has settled; a missing session or a wait that ran
    // out is a failure of its own, never mistaken for an outcome the caller may expect.
    const bool settled = wait_for(
        [&] { return status().has_value() && status()->kind != support::WorkerStatus::Kind::Connecting; });
    if (!settled) {
        ADD_FAILURE() << (status() ? "the session is still connecting" : "there is no session");
    }
    // With no session this returns a failed status reading "no session", so a caller expecting an
    // outcome fails its own check as well.
    return status().value_or(support::WorkerStatus::failed("no session"));
}

ConnectionProfile ControllerFixture::profile(ConnectionKind kind, std::string host, std::uint16_t port) {
    ConnectionProfile p;
    // A fresh random id per call keeps profiles built in one test distinct.
    p.id = remote::actions::ConnectionId::new_v4();
    p.name = std::string(remote::actions::kind_document_text(kind)) + " target";
    p.host = std::move(host);
    p.port = port;
    p.kind = kind;
    // The Pemu kind authenticates by device identity, and every other kind starts on password.
    p.auth = kind == ConnectionKind::Pemu ? remote::actions::AuthMethod::DeviceIdentity
                                          : remote::actions::AuthMethod::Password;
    return p;
}

std::size_t thread_count() {
    // Counts the entries under /proc/self/task, one per thread of this process on Linux.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

} // namespace app_test
