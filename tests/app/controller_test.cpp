// The session controller driven headless: confirmations, notices, unavailable profiles,
// generations, replacement and cancellation, VNC against a scripted server and against Xvnc
// with a password from the environment, and a device session on the loopback device.

#include <gtest/gtest.h>

#include <future>

#include "ControllerFixture.h"
#include "actions/RemoteOperation.h"
#include "fixtures/WakeCounter.h"
#include "fixtures/Xvnc.h"
#include "platform/relay/LoopbackDevice.h"
#include "platform/relay/RelayPump.h"
#include "rfb/ScriptedServer.h"

namespace app_test {
namespace {

using remote::actions::ConnectionKind;
using remote::actions::ConnectionProfile;
using remote::app::PendingConfirmation;
using support::WorkerStatus;
namespace op = pemu_ui::op;
using Kind = WorkerStatus::Kind;

// Two distinct request ids. An operation belongs to the id that began it, so polling under
// kOtherRequest yields nothing, and beginning under it while one runs is refused.
constexpr pemu_ui::RequestId kRequest{1, 2, 3};
constexpr pemu_ui::RequestId kOtherRequest{9};
// Exact text expected when live sessions are off. It is compared by equality against both the
// begin error and the unavailable status, so the wording must match both.
constexpr const char* kSshUnavailable =
    "SSH is installed, but this build has not been granted live network access.";

// Encodes a typed operation into the string payload that begin and perform take alongside the
// "remote.operation" kind.
std::string payload(const remote::actions::RemoteOperation& operation) {
    return remote::actions::encode_operation(operation);
}

/// A VNC server that accepts and never speaks, so the attempt stays Connecting. A client still in
/// the handshake holds on until its own deadline, so the server gives up first.
rfb_test::ScriptedServer silent_vnc_server() {
    // The handler sends nothing and only waits up to three seconds for the client to close, so the
    // connection attempt cannot get past Connecting while a test inspects it.
    return rfb_test::ScriptedServer(
        [](rfb_test::ServerPeer& peer) { peer.wait_closed(std::chrono::seconds(3)); });
}

/// A VNC server that sends nothing until `go` is ready, so the client stays Connecting until the
/// test lets it go on; it then completes the handshake and stays silent until the client leaves.
rfb_test::ScriptedServer gated_vnc_server(std::shared_future<void> go) {
    return rfb_test::ScriptedServer([go = std::move(go)](rfb_test::ServerPeer& peer) {
        // The wait is bounded at twenty seconds so a test that fails before releasing `go` does
        // not leave the handler blocked. On timeout it returns without any handshake.
        if (go.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            return;
        }
        // The handler waits for the client to close only after a successful handshake. A failed
        // handshake ends the handler at once.
        if (rfb_test::serve_handshake(peer)) {
            peer.wait_closed(std::chrono::seconds(20));
        }
    });
}

// Fixture name the tests run under; DeviceController below derives from it to share a
// connected-device setup.
class Controller : public ControllerFixture {};

TEST_F(Controller, WithoutLiveSessionsSshIsUnavailableAndNoThreadStarts) {
    // Unsetting REMOTE_LIVE_SESSIONS for this test is what makes the SSH profile unavailable.
    ScopedEnv no_live("REMOTE_LIVE_SESSIONS", nullptr);
    auto ssh = profile(ConnectionKind::Ssh, "127.0.0.1", 22);
    make_app({ssh});
    // The thread count is sampled after make_app, so the final comparison measures only threads
    // started by the connection attempts below.
    const auto threads = thread_count();

    // begin refuses an unavailable profile outright, returning the same message the status later
    // carries, and leaves the generation at 0.
    auto begun =
        controller().begin(kRequest, 1, "remote.operation", payload(remote::actions::Connect{ssh.id}));
    EXPECT_EQ(begun, pemu_ui::BeginOutcome(op::Error{kSshUnavailable}));
    EXPECT_EQ(controller().generation(), 0u) << "a refused begin starts nothing";

    // Unlike begin, request_connection still starts a session for an unavailable profile. The slot
    // becomes an UnavailableSlot, the view moves to the session, and the generation goes from 0 to
    // 1, yet no worker thread is created.
    controller().request_connection(ssh.id); // starts at once: nothing to confirm
    EXPECT_FALSE(controller().pending_confirmation().has_value());
    EXPECT_TRUE(std::holds_alternative<remote::app::UnavailableSlot>(controller().slot()));
    EXPECT_EQ(status(), WorkerStatus::unavailable(kSshUnavailable));
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::session(ssh.id));
    EXPECT_EQ(controller().generation(), 1u);
    EXPECT_EQ(thread_count(), threads);
}

TEST_F(Controller, StaleConfirmationsOnlySetNotices) {
    ScopedEnv live("REMOTE_LIVE_SESSIONS", "1");
    struct Case {
        const char* name;
        // change alters the profile in the document after the confirmation has opened; notice is
        // the exact text expected once confirm_pending runs.
        std::function<void(ControllerFixture&, ConnectionProfile&)> change;
        const char* notice;
    };
    const Case cases[] = {
        {"port edited",
         [](ControllerFixture& f, ConnectionProfile& p) {
             // A port change alters the target, unlike the rename in the next test, so it
             // invalidates the pending confirmation.
             p.port = 5901;
             f.edit_in_document(p);
         },
         "This connection changed while confirmation was open. Review the current profile, then try again."},
        {"deleted",
         [](ControllerFixture& f, ConnectionProfile& p) {
             // The deletion is applied and committed in the document, then reported to the app
             // through document_changed before the confirmation is answered.
             ASSERT_TRUE(remote::doc::apply_action(f.m_document, remote::actions::DeleteConnection{p.id})
                             .has_value());
             ASSERT_TRUE(f.m_document.commit().has_value());
             f.m_app->document_changed(f.m_document);
         },
         "The saved connection was removed before confirmation."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Profiles and app are recreated on each pass, so an edit or deletion from one case never
        // carries into the next.
        auto vnc = profile(ConnectionKind::Vnc, "127.0.0.1", 5900);
        auto other = profile(ConnectionKind::Vnc, "127.0.0.1", 5902);
        make_app({vnc, other});
        // With live sessions on, a VNC connect needs confirmation, so this request only opens a
        // pending Connect confirmation.
        controller().request_connection(vnc.id);
        ASSERT_TRUE(controller().pending_confirmation().has_value());
        EXPECT_EQ(controller().pending_confirmation()->kind, PendingConfirmation::Kind::Connect);
        c.change(*this, vnc);
        // Confirming a stale confirmation connects nothing and clears the confirmation; the notice
        // is the only trace of why.
        controller().confirm_pending();
        EXPECT_EQ(controller().notice(), std::optional<std::string>(c.notice));
        EXPECT_FALSE(status().has_value()) << "nothing connected";
        EXPECT_FALSE(controller().pending_confirmation().has_value());
    }
}

TEST_F(Controller, RenamingDoesNotInvalidateAConfirmationAndCancelLeavesAll) {
    ScopedEnv live("REMOTE_LIVE_SESSIONS", "1");
    // ClosedPort provides a port with no listener, so the confirmed attempt settles as "Connection
    // refused" rather than reaching any server.
    const test_support::ClosedPort closed;
    auto vnc = profile(ConnectionKind::Vnc, "127.0.0.1", closed.port());
    make_app({vnc});
    // Cancelling a delete confirmation keeps the profile and sets the cancellation notice.
    controller().request_delete(vnc.id);
    controller().cancel_pending();
    EXPECT_EQ(controller().notice(), "Action cancelled. No connection or profile was changed.");
    EXPECT_EQ(m_app->connections().size(), 1u);

    controller().request_connection(vnc.id);
    EXPECT_FALSE(controller().notice().has_value()) << "a new request clears the notice";
    // A rename alone does not invalidate the pending Connect confirmation, so confirming still
    // starts a VncSession.
    vnc.name = "Renamed";
    edit_in_document(vnc);
    controller().confirm_pending();
    EXPECT_TRUE(std::holds_alternative<remote::rfb::VncSession>(controller().slot()));
    // Starting the connection stamps the profile's last_used as "just now" before the attempt
    // settles.
    EXPECT_EQ(m_app->connections().front().last_used, "just now");
    EXPECT_EQ(wait_settled(), WorkerStatus::failed("Connection refused"));
}

TEST_F(Controller, ConfirmedDeleteLeavesMirrorAndDocument) {
    auto first = profile(ConnectionKind::Rdp, "10.0.0.1", 3389);
    first.name = "A";
    auto second = profile(ConnectionKind::Rdp, "10.0.0.2", 3389);
    second.name = "B";
    make_app({first, second});
    // The first profile starts selected. Deleting it moves the selection to the remaining profile,
    // and both the app's list and the profiles read back from the document drop it.
    ASSERT_EQ(m_app->selection(), first.id);
    controller().request_delete(first.id);
    controller().confirm_pending();
    ASSERT_EQ(m_app->connections().size(), 1u);
    EXPECT_EQ(m_app->connections().front().id, second.id);
    EXPECT_EQ(m_app->selection(), second.id);
    auto stored = remote::doc::read_profiles(m_document);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().id, second.id);
}

TEST_F(Controller, HostKeyRequestsWithoutAnSshSessionOnlySetNotices) {
    auto ssh = profile(ConnectionKind::Ssh, "127.0.0.1", 22);
    make_app({ssh});
    // With no SSH session there is no host key to trust or forget, so each request only sets its
    // notice and never opens a confirmation.
    controller().request_trust_host_key(ssh.id);
    EXPECT_EQ(controller().notice(),
              "No new SSH host key is waiting for trust. Changed keys must be forgotten before "
              "they can be reviewed again.");
    controller().request_forget_host_key(ssh.id);
    EXPECT_EQ(controller().notice(),
              "Only a currently changed SSH host key can be forgotten. Reconnect to revalidate "
              "this target first.");
    EXPECT_FALSE(controller().pending_confirmation().has_value());
    // A freshly generated id matches no profile, so the request is turned away with a notice.
    controller().request_connection(remote::actions::ConnectionId::new_v4());
    EXPECT_EQ(controller().notice(), "That saved connection no longer exists.");
}

TEST_F(Controller, ExhaustedGenerationFailsTheStartAndStaysPut) {
    auto rdp = profile(ConnectionKind::Rdp, "10.0.0.1", 3389);
    make_app({rdp});
    // With the generation at kGenerationLimit no new session identity can be issued.
    // start_connection reports failure, and the generation stays at the limit rather than moving
    // past it.
    controller().set_generation_for_testing(remote::app::SessionController::kGenerationLimit);
    controller().start_connection(rdp.id);
    EXPECT_EQ(status(), WorkerStatus::failed("remote session identity exhausted; restart the application"));
    EXPECT_EQ(controller().generation(), remote::app::SessionController::kGenerationLimit);
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::session(rdp.id));
    // Disconnect still returns the view to the list but leaves the generation at the limit.
    controller().disconnect();
    EXPECT_EQ(controller().generation(), remote::app::SessionController::kGenerationLimit);
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::list());
}

TEST_F(Controller, TypedOperationsCheckTheirContractAndSession) {
    auto rdp = profile(ConnectionKind::Rdp, "10.0.0.1", 3389);
    make_app({rdp});
    using namespace remote::actions;
    // The integer argument selects a declared contract. EditConnection is refused under 1 as a
    // mismatch, and under 2 it is accepted and opens the edit view.
    EXPECT_EQ(
        controller().perform(1, "remote.operation", payload(EditConnection{rdp.id})),
        pemu_ui::PerformOutcome(op::Error{"remote operation kind does not match its declared contract"}));
    EXPECT_EQ(controller().perform(2, "remote.operation", payload(EditConnection{rdp.id})),
              pemu_ui::PerformOutcome(op::Done{}));
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::edit(rdp.id));
    // Contract 0, or any kind other than "remote.operation", is answered NotMine rather than
    // Error.
    EXPECT_EQ(controller().perform(0, "remote.operation", payload(ShowConnections{})),
              pemu_ui::PerformOutcome(op::NotMine{}));
    EXPECT_EQ(controller().perform(1, "other.kind", payload(Connect{rdp.id})),
              pemu_ui::PerformOutcome(op::NotMine{}));
    // A Connect whose body is an empty object cannot be decoded into a valid operation. It yields
    // some Error, whose text is not pinned.
    EXPECT_TRUE(
        std::holds_alternative<op::Error>(controller().perform(1, "remote.operation", "{\"Connect\":{}}")));
    // A Connect for an id that matches no saved profile is rejected with a fixed error.
    EXPECT_EQ(controller().perform(1, "remote.operation", payload(Connect{ConnectionId::new_v4()})),
              pemu_ui::PerformOutcome(op::Error{"saved connection no longer exists"}));
    // With no session started, Disconnect of this connection is an error; the same call succeeds
    // below once a session exists.
    EXPECT_EQ(controller().perform(1, "remote.operation", payload(Disconnect{rdp.id})),
              pemu_ui::PerformOutcome(op::Error{"that remote session is no longer active"}));
    // begin rejects ShowConnections as a view operation under contract 1, and under contract 2
    // does not claim it at all.
    EXPECT_EQ(controller().begin(kRequest, 1, "remote.operation", payload(ShowConnections{})),
              pemu_ui::BeginOutcome(op::Error{"view operations do not start background work"}));
    EXPECT_EQ(controller().begin(kRequest, 2, "remote.operation", payload(ShowConnections{})),
              pemu_ui::BeginOutcome(op::NotMine{}));

    // RDP is unavailable here, yet the session now belongs to this connection. SendText fails on
    // its terminal check, while Disconnect succeeds and clears the status.
    controller().start_connection(rdp.id); // unavailable, but a session of this connection
    EXPECT_EQ(controller().perform(1, "remote.operation", payload(SendText{rdp.id, "ls\r"})),
              pemu_ui::PerformOutcome(op::Error{"text input requires a connected SSH terminal"}));
    EXPECT_EQ(controller().perform(1, "remote.operation", payload(Disconnect{rdp.id})),
              pemu_ui::PerformOutcome(op::Done{}));
    EXPECT_FALSE(status().has_value());
}

TEST_F(Controller, VncConnectCompletesWhenTheServerIsReady) {
    ScopedEnv live("REMOTE_LIVE_SESSIONS", "1");
    std::promise<void> go;
    // The shared future lets the test release the server only after begin has accepted, keeping
    // the attempt in Connecting until then.
    auto server = gated_vnc_server(go.get_future().share());
    auto vnc = profile(ConnectionKind::Vnc, "127.0.0.1", server.port());
    make_app({vnc});
    // The server has not spoken yet, so the attempt is still Connecting: begin must accept it.
    ASSERT_EQ(controller().begin(kRequest, 1, "remote.operation", payload(remote::actions::Connect{vnc.id})),
              pemu_ui::BeginOutcome(op::Accepted{}));
    // Polling under an unrelated id, and polling the real id before the server speaks, both return
    // NothingYet.
    EXPECT_EQ(controller().poll(kOtherRequest, false), pemu_ui::PollOutcome(op::NothingYet{}));
    EXPECT_EQ(controller().poll(kRequest, false), pemu_ui::PollOutcome(op::NothingYet{}));
    go.set_value();
    // polled keeps the last outcome seen inside the wait loop, so the check after it sees the
    // value that ended the wait.
    pemu_ui::PollOutcome polled = op::NothingYet{};
    ASSERT_TRUE(test_support::wait_until([&] {
        polled = controller().poll(kRequest, false);
        return !std::holds_alternative<op::NothingYet>(polled);
    }));
    EXPECT_EQ(polled, pemu_ui::PollOutcome(op::Completed{}));
    // After completion the controller holds no pending operation.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(controller().pending_operation()));
    controller().disconnect();
}

TEST_F(Controller, VncPasswordComesFromTheEnvironmentAtEachConnectOrFromTheWindow) {
    ScopedEnv live("REMOTE_LIVE_SESSIONS", "1");
    std::string why;
    // Starting Xvnc can fail for reasons outside the test; `why` carries that reason into the
    // assertion message.
    auto server = test_support::XvncServer::start({.password = "s3cretpw"}, &why);
    ASSERT_TRUE(server) << why;
    auto vnc = profile(ConnectionKind::Vnc, "127.0.0.1", server->port());
    make_app({vnc});
    struct Case {
        const char* name;
        const char* password; // nullptr: the variable is unset
        const char* typed;    // nullptr: the window must not ask
        WorkerStatus expected;
    };
    // The server's own reason for a refused password becomes the session's failure unchanged.
    const Case kCases[] = {
        {"right password", "s3cretpw", nullptr, WorkerStatus::connected()},
        {"wrong password", "wrong", nullptr, WorkerStatus::failed("Authentication failure")},
        {"no password: the window asks", nullptr, "s3cretpw", WorkerStatus::connected()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The variable is set or unset per case before start_connection, because the password is
        // read at each connect rather than once.
        ScopedEnv password("REMOTE_VNC_PASSWORD", c.password);
        controller().start_connection(vnc.id);
        ASSERT_TRUE(std::holds_alternative<remote::rfb::VncSession>(controller().slot()));
        if (c.typed != nullptr) {
            // With no password in the environment the session asks for one. poll_questions is
            // called repeatedly until a prompt becomes current.
            ASSERT_TRUE(wait_for([&] {
                controller().poll_questions();
                return controller().prompts().current_prompt() != nullptr;
            }));
            const auto* asked = controller().prompts().open();
            ASSERT_NE(asked, nullptr);
            EXPECT_EQ(asked->kind, remote::credentials::SecretKind::VncPassword);
            // The prompt names its target as host:port of the profile being connected.
            EXPECT_EQ(asked->server, "127.0.0.1:" + std::to_string(server->port()));
            std::string typed = c.typed;
            EXPECT_TRUE(controller().prompts().submit(typed));
        }
        EXPECT_EQ(wait_settled(), c.expected);
        // Once the attempt settles no prompt remains open, whether or not one was asked.
        EXPECT_EQ(controller().prompts().open(), nullptr);
    }
    controller().disconnect();
}

TEST_F(Controller, ReplacedOrCancelledConnectAttempts) {
    ScopedEnv live("REMOTE_LIVE_SESSIONS", "1");
    auto silent = silent_vnc_server();
    auto vnc = profile(ConnectionKind::Vnc, "127.0.0.1", silent.port());
    auto rdp = profile(ConnectionKind::Rdp, "10.0.0.1", 3389);
    make_app({vnc, rdp});
    const auto connect = payload(remote::actions::Connect{vnc.id});

    // Only one remote operation may run at a time. A second begin under another id is refused
    // while the first is still Connecting against the silent server.
    ASSERT_EQ(controller().begin(kRequest, 1, "remote.operation", connect),
              pemu_ui::BeginOutcome(op::Accepted{}));
    EXPECT_EQ(controller().begin(kOtherRequest, 1, "remote.operation", connect),
              pemu_ui::BeginOutcome(op::Error{"another remote operation is still running"}));
    EXPECT_EQ(controller().poll(kRequest, false), pemu_ui::PollOutcome(op::NothingYet{}));
    // Starting another connection supersedes the attempt, so the next poll of the original request
    // reports Failed with code remote.session_replaced.
    controller().start_connection(rdp.id); // replaces the session
    EXPECT_EQ(controller().poll(kRequest, false),
              pemu_ui::PollOutcome(op::Failed{"remote.session_replaced",
                                              "the connection attempt was superseded by a newer session"}));

    ASSERT_EQ(controller().begin(kRequest, 1, "remote.operation", connect),
              pemu_ui::BeginOutcome(op::Accepted{}));
    const auto generation = controller().generation();
    // Polling with the cancel flag set disconnects the current attempt, raises the generation by
    // exactly one and returns the view to the list.
    EXPECT_EQ(controller().poll(kRequest, true),
              pemu_ui::PollOutcome(op::Cancelled{"remote connection attempt cancelled"}));
    EXPECT_FALSE(status().has_value()) << "the current attempt was disconnected";
    EXPECT_EQ(controller().generation(), generation + 1);
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::list());

    // A cancel after the session moved on leaves the newer session alone.
    ASSERT_EQ(controller().begin(kRequest, 1, "remote.operation", connect),
              pemu_ui::BeginOutcome(op::Accepted{}));
    // Here the RDP session replaces the attempt first. The cancel then only reports Cancelled, and
    // the RDP session remains the session's connection.
    controller().start_connection(rdp.id);
    EXPECT_EQ(controller().poll(kRequest, true),
              pemu_ui::PollOutcome(op::Cancelled{"remote connection attempt cancelled"}));
    EXPECT_EQ(controller().session_connection(), rdp.id);
}

// A session started after the window gave its wake wakes the window for each picture, so the
// window sleeps instead of polling it; the tick after a wake shows the picture.
TEST_F(Controller, ASessionGivenTheWindowsWakeIsNotPolled) {
    // LoopbackDevice is the device end of the relay. pump_relay moves the app's queued requests to
    // it and hands its events back through device_event.
    pemu_ui::relay::LoopbackDevice device;
    auto pemu = profile(ConnectionKind::Pemu, pemu_ui::relay::LoopbackDevice::endpoint().to_string(), 0);
    make_app({pemu});
    test_support::WakeCounter woken;
    // The wake is attached before the session starts, which is what lets the session wake the
    // window instead of being polled.
    m_app->attach_wake(woken.wake());
    controller().start_connection(pemu.id);
    // Nothing crosses the relay unless pumped, so every wait loop pumps before checking.
    auto pump = [&] {
        pemu_ui::relay::pump_relay(
            *m_app->request_endpoint(), device,
            [&](pemu_ui::relay::DeviceEvent&& event) { m_app->device_event(std::move(event)); });
    };
    ASSERT_TRUE(test_support::wait_until([&] {
        pump();
        return status() && status()->kind == Kind::Connected;
    }));
    EXPECT_FALSE(m_app->wants_polling()) << "the session wakes the window instead";
    EXPECT_FALSE(m_app->wants_another_frame());
    ASSERT_TRUE(test_support::wait_until([&] {
        pump();
        return woken.count() > 0;
    })) << "no picture woke the window";
    // Clearing the repaint flag first means needs_repaint after the tick reflects only the picture
    // that caused the wake.
    m_app->clear_repaint();
    m_app->tick(std::chrono::steady_clock::now());
    EXPECT_TRUE(m_app->needs_repaint());
    EXPECT_TRUE(m_app->window_state().remote_image.has_value());
    controller().disconnect();
    // Pumping after disconnect delivers the Close that disconnect queued to the device.
    pump();
}

TEST_F(Controller, DeviceSessionConnectsThroughTheRelayAndClosesOnDisconnect) {
    pemu_ui::relay::LoopbackDevice device;
    auto pemu = profile(ConnectionKind::Pemu, pemu_ui::relay::LoopbackDevice::endpoint().to_string(), 0);
    make_app({pemu});
    controller().start_connection(pemu.id);
    ASSERT_TRUE(std::holds_alternative<remote::device::DeviceSession>(controller().slot()));
    auto pump = [&] {
        pemu_ui::relay::pump_relay(
            *m_app->request_endpoint(), device,
            [&](pemu_ui::relay::DeviceEvent&& event) { m_app->device_event(std::move(event)); });
    };
    ASSERT_TRUE(test_support::wait_until([&] {
        pump();
        return status() && status()->kind == Kind::Connected;
    }));
    // open_sessions counts sessions opened on the device and not yet closed.
    EXPECT_EQ(device.open_sessions(), 1u);
    // With no wake attached, a live device session asks to be polled but not for a frame on every
    // tick.
    EXPECT_TRUE(m_app->wants_polling()) << "a live session is polled";
    EXPECT_FALSE(m_app->wants_another_frame()) << "but painted only when it changes";
    controller().disconnect();
    pump();
    EXPECT_EQ(device.open_sessions(), 0u) << "disconnect queues Close";
    EXPECT_FALSE(m_app->wants_polling());

    // A host string that is not an endpoint makes the profile itself invalid. Starting it gives
    // the incompatible-settings unavailable status rather than any relay traffic.
    auto bad = pemu;
    bad.host = "not-an-endpoint";
    edit_in_document(bad);
    controller().start_connection(pemu.id);
    // An invalid endpoint is a profile problem, so the profile is not even Ready.
    EXPECT_EQ(status(), WorkerStatus::unavailable(
                            "This saved connection has incompatible target or authentication settings."));
}

} // namespace
} // namespace app_test

namespace app_test {
namespace {

// Builds a key press carrying only the logical key and modifiers; every other field keeps its
// default.
pemu_ui::KeyEvent press(pemu_ui::LogicalKey key, pemu_ui::Modifiers modifiers = {}) {
    pemu_ui::KeyEvent event;
    event.key = std::move(key);
    event.modifiers = modifiers;
    return event;
}

TEST_F(Controller, ADeviceSessionReplacedByAnotherConnectionIsClosedOnTheDevice) {
    // The window holds one live session; a device session it lets go of must stop streaming
    // and release the device's screen, or the device stays shared with nobody watching.
    pemu_ui::relay::LoopbackDevice device;
    auto pemu = profile(ConnectionKind::Pemu, pemu_ui::relay::LoopbackDevice::endpoint().to_string(), 0);
    auto rdp = profile(ConnectionKind::Rdp, "10.0.0.9", 3389);
    make_app({pemu, rdp});
    auto pump = [&] {
        pemu_ui::relay::pump_relay(
            *m_app->request_endpoint(), device,
            [&](pemu_ui::relay::DeviceEvent&& event) { m_app->device_event(std::move(event)); });
    };
    struct Case {
        const char* what;
        bool same_device;
        std::size_t open_after;
    };
    // Reconnecting the same device closes the old device session and opens a new one, leaving one
    // open. Switching to RDP leaves none.
    constexpr Case kCases[] = {
        {"replaced by a connection of another kind", false, 0},
        {"replaced by a new session with the same device", true, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        controller().start_connection(pemu.id);
        ASSERT_TRUE(test_support::wait_until([&] {
            pump();
            return status() && status()->kind == Kind::Connected;
        }));
        ASSERT_EQ(device.open_sessions(), 1u);
        controller().start_connection(c.same_device ? pemu.id : rdp.id);
        pump();
        EXPECT_EQ(device.open_sessions(), c.open_after);
        // Each pass ends with disconnect and a pump, so the next pass starts with no open device
        // session.
        controller().disconnect();
        pump();
        ASSERT_EQ(device.open_sessions(), 0u);
    }
}

TEST_F(Controller, KeysMoveTheSelectionAndDriveConfirmations) {
    using pemu_ui::LogicalKey;
    using pemu_ui::NamedKey;
    auto first = profile(ConnectionKind::Pemu, pemu_ui::relay::LoopbackDevice::endpoint().to_string(), 0);
    first.name = "Alpha";
    auto second = profile(ConnectionKind::Rdp, "10.0.0.9", 3389);
    second.name = "Beta";
    // Profiles are passed in reverse name order to show the list sorts them by name.
    make_app({second, first});
    ASSERT_EQ(m_app->selection(), first.id); // list order is by name
    // handle_event returns true when the key was consumed; at the last entry ArrowDown leaves the
    // selection in place.
    EXPECT_TRUE(m_app->handle_event(press(LogicalKey::of(NamedKey::ArrowDown))));
    EXPECT_EQ(m_app->selection(), second.id);
    m_app->handle_event(press(LogicalKey::of(NamedKey::ArrowDown)));
    EXPECT_EQ(m_app->selection(), second.id) << "the selection stops at the end";
    m_app->handle_event(press(LogicalKey::of(NamedKey::ArrowUp)));
    EXPECT_EQ(m_app->selection(), first.id);

    m_app->handle_event(press(LogicalKey::of(NamedKey::Enter)));
    ASSERT_TRUE(controller().pending_confirmation().has_value());
    // A letter with the first modifier flag set is consumed but neither confirms nor cancels the
    // pending confirmation.
    EXPECT_TRUE(m_app->handle_event(press(LogicalKey::of(std::string("n")), {true, false, false, false})));
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::list()) << "keys other than Enter and Escape are ignored";
    m_app->handle_event(press(LogicalKey::of(NamedKey::Escape)));
    EXPECT_EQ(controller().notice(), "Action cancelled. No connection or profile was changed.");

    // The first Enter reopens the connect confirmation and the second confirms it, starting the
    // device session.
    m_app->handle_event(press(LogicalKey::of(NamedKey::Enter)));
    m_app->handle_event(press(LogicalKey::of(NamedKey::Enter)));
    ASSERT_TRUE(std::holds_alternative<remote::device::DeviceSession>(controller().slot()));
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::session(first.id));
    // The same modifier with "w" ends the session, clearing the status and returning to the list.
    m_app->handle_event(press(LogicalKey::of(std::string("w")), {true, false, false, false}));
    EXPECT_FALSE(status().has_value());
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::list());
}

} // namespace
} // namespace app_test

namespace app_test {
namespace {

/// A press of the physical key `code` that types `text`.
pemu_ui::KeyEvent typed_key(std::string_view code, const std::string& text) {
    // Sets key, code and text together so the event carries both the physical key and the typed
    // character.
    pemu_ui::KeyEvent event;
    event.key = pemu_ui::LogicalKey::of(text);
    event.code = code;
    event.text = text;
    return event;
}

// connect_device builds an app with a device profile and an RDP profile, opens the edit form so a
// field gets focus, then connects the device and waits for Connected. Tests therefore start on the
// Session page right after a focused form.
class DeviceController : public Controller {
  public:
    void connect_device() {
        m_pemu = profile(ConnectionKind::Pemu, pemu_ui::relay::LoopbackDevice::endpoint().to_string(), 0);
        m_pemu.name = "Device";
        m_rdp = profile(ConnectionKind::Rdp, "10.0.0.9", 3389);
        m_rdp.name = "Legacy";
        make_app({m_pemu, m_rdp});
        m_app->apply_layout({0, 0, 1280, 800}, 1.0);
        // Opening the edit form focuses its name field; the tests then check that starting the
        // session drops that focus.
        m_app->dispatch(remote::app::cmd::EditConnection{m_pemu.id});
        ASSERT_TRUE(m_app->window_state().focused_field.has_value()) << "the form focuses its name";
        controller().start_connection(m_pemu.id);
        ASSERT_TRUE(test_support::wait_until([&] {
            pump();
            return status() && status()->kind == Kind::Connected;
        }));
    }
    void pump() {
        pemu_ui::relay::pump_relay(
            *m_app->request_endpoint(), m_device,
            [&](pemu_ui::relay::DeviceEvent&& event) { m_app->device_event(std::move(event)); });
    }
    /// The key inputs the device has received so far.
    std::size_t keys_received() {
        // Pumps first so inputs the app has queued reach the device before counting; only Key
        // inputs are counted.
        pump();
        const auto inputs = m_device.received_inputs();
        return static_cast<std::size_t>(std::count_if(inputs.begin(), inputs.end(), [](const auto& recorded) {
            return recorded.input.kind == pemu_ui::relay::DeviceInput::Kind::Key;
        }));
    }

    pemu_ui::relay::LoopbackDevice m_device;
    ConnectionProfile m_pemu;
    ConnectionProfile m_rdp;
};

TEST_F(DeviceController, KeysReachTheDeviceOnlyOnItsPageWithNoFieldFocused) {
    ASSERT_NO_FATAL_FAILURE(connect_device());
    EXPECT_FALSE(m_app->window_state().focused_field.has_value())
        << "the Session page keeps no focus from the form before it";
    EXPECT_TRUE(m_app->handle_event(typed_key("KeyA", "a")));
    ASSERT_EQ(keys_received(), 1u) << "the Session page sends keys to the device";

    // A field focused by automation on the Session page takes the typing instead.
    m_app->dispatch(remote::app::cmd::FocusField{remote::app::kSearchField});
    m_app->handle_event(typed_key("KeyB", "b"));
    EXPECT_EQ(keys_received(), 1u);

    // On the List page, typing into the search box stays in this window.
    m_app->dispatch(remote::app::cmd::ShowList{});
    m_app->dispatch(remote::app::cmd::FocusField{remote::app::kSearchField});
    // Lowers the letter after "Key" in each code, so "KeyX" types "x". The search already holds
    // "b" from the earlier typing, giving "bxy".
    for (const auto* code : {"KeyX", "KeyY"}) {
        m_app->handle_event(typed_key(code, std::string(1, static_cast<char>(code[3] + 'a' - 'A'))));
    }
    EXPECT_EQ(m_app->window_state().search, "bxy");
    // Unfocused, on a page that is not the session's, keys reach no device either.
    m_app->dispatch(remote::app::cmd::ShowList{});
    // With no field focused, a key on the List page reaches no device, and the device session
    // stays Connected.
    m_app->handle_event(typed_key("KeyQ", "q"));
    EXPECT_EQ(keys_received(), 1u);
    EXPECT_EQ(status()->kind, Kind::Connected);
}

TEST_F(DeviceController, AProfileThatCannotConnectLeavesTheLiveSessionAndSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(connect_device());
    const auto generation = controller().generation();
    // RDP is unavailable. With a live device session, requesting it only sets the availability
    // notice, leaving session, generation and view unchanged.
    controller().request_connection(m_rdp.id);
    EXPECT_EQ(status()->kind, Kind::Connected) << "the live session is kept";
    EXPECT_EQ(controller().generation(), generation);
    EXPECT_EQ(controller().session_connection(), m_pemu.id);
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::session(m_pemu.id));
    EXPECT_EQ(controller().notice(),
              std::string(remote::actions::availability_message(
                  remote::actions::TransportAvailability::BackendUnavailable, ConnectionKind::Rdp)));
    pump();
    EXPECT_EQ(m_device.open_sessions(), 1u);

    // With no live session, the Session page explains it as before.
    controller().disconnect();
    // With no session left, the same request shows the Unavailable status on the RDP session page.
    controller().request_connection(m_rdp.id);
    EXPECT_EQ(status()->kind, Kind::Unavailable);
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::session(m_rdp.id));
}

TEST_F(DeviceController, AnExhaustedGenerationStillClosesTheDeviceSession) {
    ASSERT_NO_FATAL_FAILURE(connect_device());
    pump();
    ASSERT_EQ(m_device.open_sessions(), 1u);
    // Even when the new start fails because the generation is exhausted, the old device session is
    // still closed on the device.
    controller().set_generation_for_testing(remote::app::SessionController::kGenerationLimit);
    controller().start_connection(m_rdp.id);
    EXPECT_EQ(status(), WorkerStatus::failed("remote session identity exhausted; restart the application"));
    pump();
    EXPECT_EQ(m_device.open_sessions(), 0u) << "the device stops sharing its screen";
}

TEST_F(Controller, DeletingTheConnectionBeingEditedShowsTheList) {
    auto kept = profile(ConnectionKind::Rdp, "10.0.0.1", 3389);
    kept.name = "Kept";
    auto gone = profile(ConnectionKind::Rdp, "10.0.0.2", 3389);
    gone.name = "Gone";
    make_app({kept, gone});
    struct Case {
        const char* what;
        ConnectionProfile edited;
        bool list_after;
    };
    // Deleting "Gone" while editing it returns the view to the list; while editing "Kept", the
    // edit view stays.
    const Case cases[] = {{"the edited connection", gone, true}, {"another connection", kept, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_app->dispatch(remote::app::cmd::EditConnection{c.edited.id});
        ASSERT_EQ(m_app->view(), remote::app::ViewMode::edit(c.edited.id));
        m_app->dispatch(remote::app::cmd::RequestDelete{gone.id});
        m_app->dispatch(remote::app::cmd::ConfirmPending{});
        ASSERT_EQ(m_app->connections().size(), 1u);
        EXPECT_EQ(m_app->view(),
                  c.list_after ? remote::app::ViewMode::list() : remote::app::ViewMode::edit(kept.id));
        // Saving whatever the window shows now never brings the deleted profile back.
        m_app->dispatch(remote::app::cmd::SaveForm{});
        EXPECT_EQ(
            std::count_if(m_app->connections().begin(), m_app->connections().end(),
                          [&](const ConnectionProfile& p) { return p.id == gone.id || p.name == gone.name; }),
            0);
        EXPECT_EQ(m_app->connections().size(), 1u);
        // The app is rebuilt with both profiles so the next case starts from the same list.
        make_app({kept, gone});
    }
}

} // namespace
} // namespace app_test
