#pragma once

// A RemoteApp wired to an in-memory document and the application's action registry, with the
// SSH trust store and key settings pointed into a temporary folder.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "AppTestSupport.h"
#include "platform/actions/App.h"
#include "app/RemoteApp.h"
#include "doc/ConnectionDocument.h"
#include "platform/doc/Document.h"
#include "doc/RemoteActionKind.h"
#include "fixtures/TestSupport.h"

namespace app_test {

class ControllerFixture : public ::testing::Test {
public:
    ControllerFixture();

    /// Builds the app with `profiles` and synchronises it with the (empty) document, which
    /// stores them.
    void make_app(std::vector<remote::actions::ConnectionProfile> profiles);
    /// Writes `profile` into the document and lets the app synchronise.
    void edit_in_document(const remote::actions::ConnectionProfile& profile);

    remote::app::SessionController& controller() { return m_app->controller(); }
    [[nodiscard]] std::optional<support::WorkerStatus> status() const { return m_app->controller().session_status(); }
    /// Drains SSH output while waiting, as painting does, until the status leaves Connecting, and
    /// returns it; adds a test failure when there is no session or it never leaves Connecting.
    support::WorkerStatus wait_settled();
    /// Drains SSH output until `ready` or a bounded wait passes.
    bool wait_for(const std::function<bool()>& ready);
    void drain_ssh();
    /// Whether a line of the live SSH session's screen holds `text`.
    [[nodiscard]] bool screen_contains(const std::string& text) const;

    static remote::actions::ConnectionProfile profile(remote::actions::ConnectionKind kind, std::string host,
                                                      std::uint16_t port);

    PrivateHome m_home;
    test_support::TempDir m_temp;
    std::string m_store = m_temp.file("state/known-hosts.json");
    ScopedEnv m_known_hosts{"REMOTE_SSH_KNOWN_HOSTS", m_store.c_str()};
    ScopedEnv m_no_password{"REMOTE_SSH_PASSWORD", nullptr};
    ScopedEnv m_no_vnc_password{"REMOTE_VNC_PASSWORD", nullptr};
    pemu_ui::app::App m_platform;
    pemu_ui::doc::Document m_document;
    std::unique_ptr<remote::app::RemoteApp> m_app;
};

/// Threads of this process, to show that a path starts no worker.
std::size_t thread_count();

} // namespace app_test
