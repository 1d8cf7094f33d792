/*
 * Supplies a widget, a control target and a socket client for tests that drive the control server
 * on one thread. TestTarget owns the document, the widget and an App; its constructor registers
 * the put decoder and binds the widget's action host to that registry and document. The widget's
 * resource actions encode either to kPutKind, which decode_put turns into a PutAction applied to
 * the document, or to kOperationKind, which only the widget's perform, begin and poll hooks
 * accept. The widget logs every operation and semantic action in public fields for tests to read
 * back. Every Client wait calls the test's serve callback, so requests and answers move forward
 * without a second thread.
 */
#pragma once

// A window stand-in for control socket tests: a widget with a little of everything automation
// reaches (resources with typed operations and document actions, an accessibility tree,
// semantic actions, an inspect topic), the target that lends it to the server, and a client
// that talks to the socket while the test turns the server by hand.

#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cairo.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>

#include "fixtures/ScopedEnv.h"
#include "platform/actions/ActionHost.h"
#include "platform/actions/App.h"
#include "platform/doc/Document.h"
#include "platform/ui/Widget.h"
#include "platform/ui/control/ControlServer.h"
#include "platform/ui/control/ControlTarget.h"
#include "support/UniqueFd.h"
#include "support/png/RgbaPng.h"

namespace control_test {

using pemu_actions::ActionArgs;
using pemu_actions::ActionResult;
using pemu_actions::ActionSpec;
using pemu_actions::EncodedAction;
using pemu_actions::OperationType;
using pemu_actions::Resource;
using pemu_ui::doc::ObjId;

// kPutKind is registered with a decoder by TestTarget; kOperationKind has none and is recognised
// only by TestWidget's operation hooks.
inline constexpr const char* kPutKind = "test.put";
inline constexpr const char* kOperationKind = "test.operation";

/// {"key": k, "value": v} puts a string at the document's root.
class PutAction final : public pemu_actions::DecodedAction {
  public:
    PutAction(std::string key, std::string value) : m_key(std::move(key)), m_value(std::move(value)) {}
    [[nodiscard]] std::string debug_text() const override { return "Put " + m_key; }
    // Writes the string at the document root under the key; any failure comes back through the
    // Result from put.
    support::Result<void> apply(pemu_ui::doc::Document& document) const override {
        return document.put(ObjId::root(), m_key, m_value);
    }

  private:
    std::string m_key;
    std::string m_value;
};

// Parsing without exceptions turns malformed text into a discarded value; the payload must be an
// object with a string "key", and a missing "value" becomes the empty string.
inline ActionResult<std::unique_ptr<pemu_actions::DecodedAction>> decode_put(std::string_view payload) {
    auto json = nlohmann::json::parse(payload, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("key") || !json["key"].is_string()) {
        return pemu_actions::action_fail(kPutKind, "decode_failed", "the payload is not a put");
    }
    return std::make_unique<PutAction>(json["key"].get<std::string>(), json.value("value", std::string()));
}

/// The document's root value at `key` as text, or empty.
inline std::string root_text(const pemu_ui::doc::Document& document, const std::string& key) {
    // Empty text when the lookup fails or finds nothing at the key.
    auto value = document.get(ObjId::root(), key);
    if (!value || !*value) {
        return {};
    }
    // Only a string scalar yields text; any other kind of value gives the empty string.
    const auto* scalar = std::get_if<pemu_ui::doc::ScalarValue>(&**value);
    const auto* text = scalar != nullptr ? std::get_if<std::string>(scalar) : nullptr;
    return text != nullptr ? *text : std::string();
}

class TestWidget final : public pemu_ui::Widget {
  public:
    /// The size of the "bulk" topic, large so that few answers fill a client's socket buffer.
    static constexpr std::size_t kBulkBytes = std::size_t{256} << 10;
    /// The size of the "huge" topic, beyond what the window sends as one answer.
    static constexpr std::size_t kHugeBytes = std::size_t{9} << 20;

    [[nodiscard]] std::string_view type_name() const override { return "control_test::TestWidget"; }
    pemu_ui::ActionHost* action_host() override { return &m_host; }

    // The document is ignored, so every call returns the same tree: a root resource whose one
    // child, test.machine:1, offers start, show, rename and stop.
    [[nodiscard]] std::vector<Resource> action_resources(const pemu_ui::doc::Document&) const override {
        Resource machine("test.machine", "test.machine:1", "Machine one");
        ActionSpec start("start", "Start", [](const ActionArgs& args) -> ActionResult<EncodedAction> {
            // A missing "text" argument still encodes, giving the payload "start:".
            return EncodedAction{kOperationKind, "start:" + args.text("text").value_or("")};
        });
        start.with_operation_type(OperationType::Live).with_text_input("text", "What to start", "anything");
        machine.with_action(std::move(start));
        ActionSpec show("show", "Show", [](const ActionArgs&) -> ActionResult<EncodedAction> {
            return EncodedAction{kOperationKind, "show"};
        });
        show.with_operation_type(OperationType::View);
        machine.with_action(std::move(show));
        ActionSpec rename("rename", "Rename", [](const ActionArgs& args) -> ActionResult<EncodedAction> {
            // Rename goes through the document path: its payload is the JSON that decode_put
            // expects, with the key fixed at "name".
            return EncodedAction{
                kPutKind, nlohmann::json{{"key", "name"}, {"value", args.text("value").value_or("")}}.dump()};
        });
        rename.with_text_input("value", "New name", "machine name");
        machine.with_action(std::move(rename));
        ActionSpec stop("stop", "Stop", [](const ActionArgs&) -> ActionResult<EncodedAction> {
            return EncodedAction{kOperationKind, "stop"};
        });
        // Stop is declared unavailable with a reason code and message.
        stop.with_operation_type(OperationType::Live).with_unavailable("not_running", "Nothing is running");
        machine.with_action(std::move(stop));
        Resource root("test.root", "test.root", "Everything");
        root.with_child(std::move(machine));
        return {root};
    }

    // Records every call as "declared kind payload" before deciding, so calls for other kinds also
    // show up in performed.
    pemu_ui::PerformOutcome perform_operation(std::uint8_t declared, std::string_view kind,
                                              std::string_view payload) override {
        performed.emplace_back(std::to_string(declared) + " " + std::string(kind) + " " +
                               std::string(payload));
        return kind == kOperationKind ? pemu_ui::PerformOutcome{pemu_ui::op::Done{}}
                                      : pemu_ui::PerformOutcome{pemu_ui::op::NotMine{}};
    }
    // Accepts only declared type 1 with kOperationKind; "start:fail" is refused at once, and a
    // second start is refused while one is pending.
    pemu_ui::BeginOutcome begin_operation(const pemu_ui::RequestId& request, std::uint8_t declared,
                                          std::string_view kind, std::string_view payload) override {
        if (declared != 1 || kind != kOperationKind) {
            return pemu_ui::op::NotMine{};
        }
        if (payload == "start:fail") {
            return pemu_ui::op::Error{"cannot start that"};
        }
        // One operation at a time, as the application's controller has it.
        if (pending) {
            return pemu_ui::op::Error{"another operation is still running"};
        }
        // last_begun outlives pending, so a test can still see which request started after it
        // finished or was cancelled.
        pending = request;
        last_begun = request;
        doomed = payload == "start:doomed";
        // With 1, the first poll answers NothingYet (1 becomes 0) and the second completes;
        // "start:forever" would need the largest int count of polls, so in practice only a cancel
        // ends it.
        polls_until_done = payload == "start:forever" ? std::numeric_limits<int>::max() : 1;
        return pemu_ui::op::Accepted{};
    }
    pemu_ui::PollOutcome poll_operation(const pemu_ui::RequestId& request, bool cancel) override {
        // Polls for an unknown or finished request answer NothingYet rather than an error.
        if (!pending || *pending != request) {
            return pemu_ui::op::NothingYet{};
        }
        if (cancel) {
            pending.reset();
            return pemu_ui::op::Cancelled{"start cancelled"};
        }
        if (polls_until_done-- > 0) {
            return pemu_ui::op::NothingYet{};
        }
        pending.reset();
        // "start:doomed" is accepted but fails when it would have completed.
        if (doomed) {
            return pemu_ui::op::Failed{"test.doomed", "it broke"};
        }
        return pemu_ui::op::Completed{};
    }

    [[nodiscard]] std::optional<pemu_ui::AccessNode> accessibility_node() const override {
        auto ok = pemu_ui::AccessNode::of(pemu_ui::AccessRole::Button, std::string("OK"))
                      .identified("test.ok", true);
        return pemu_ui::AccessNode::of(pemu_ui::AccessRole::Window, std::string("Test"))
            .identified("test.window", false)
            .with_children({std::move(ok)});
    }
    // Logs "id kind value" for every call, but reports the action handled only for test.ok.
    bool semantic_action(std::string_view id, const pemu_ui::SemanticAction& action) override {
        acted.emplace_back(std::string(id) + " " + std::string(pemu_ui::semantic_action_name(action.kind)) +
                           " " + action.value);
        return id == "test.ok";
    }
    // "bulk" and "huge" wrap filler of their sizes in a JSON string; any unknown topic gives
    // nothing.
    [[nodiscard]] std::optional<std::string> inspect(std::string_view topic) const override {
        if (topic == "terminal") {
            return std::string(R"({"cols":2,"rows":1,"cursor":{"x":2,"y":0},"lines":["hi"]})");
        }
        if (topic == "bulk") {
            return R"({"blob":")" + std::string(kBulkBytes, 'b') + R"("})";
        }
        if (topic == "huge") {
            return R"({"blob":")" + std::string(kHugeBytes, 'h') + R"("})";
        }
        return std::nullopt;
    }

    // Bound to the App's registry and this target's document by TestTarget's constructor; unbound
    // until then.
    pemu_ui::ActionHost m_host;
    std::vector<std::string> performed;
    std::vector<std::string> acted;
    // Holds the one running request; begin_operation sets it and poll_operation clears it on
    // completion, failure or cancel.
    std::optional<pemu_ui::RequestId> pending;
    std::optional<pemu_ui::RequestId> last_begun;
    bool doomed = false;
    int polls_until_done = 0;
};

class TestTarget final : public pemu_ui::control::ControlTarget {
  public:
    // All members are built before this body runs, so the host can be bound to m_app and
    // document_impl here; registering the decoder must succeed or the test fails.
    TestTarget() {
        EXPECT_TRUE(m_app.action_registry_mut().register_decoder(kPutKind, decode_put));
        widget_impl.m_host.bind(m_app.action_registry(), document_impl);
    }
    pemu_ui::Widget& widget() override { return widget_impl; }
    pemu_ui::doc::Document& document() override { return document_impl; }
    [[nodiscard]] const pemu_actions::ActionRegistry& registry() const override {
        return m_app.action_registry();
    }
    [[nodiscard]] std::string_view app_id() const override { return "test.app"; }
    [[nodiscard]] std::string title() const override { return "Test window"; }
    // Encodes a freshly created 4 by 3 surface as PNG; the unique_ptr destroys the surface after
    // encoding on every path.
    support::Result<std::string> render_screenshot() override {
        std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 3), &cairo_surface_destroy);
        return support::png::encode_surface_png(surface.get());
    }
    // Counts notifications so tests can check whether a request changed state.
    void state_changed() override { ++changes; }

    pemu_ui::doc::Document document_impl;
    TestWidget widget_impl;
    int changes = 0;

  private:
    pemu_ui::app::App m_app;
};

using test_support::ScopedEnv;

/// Failure limit for one exchange; generous because the suite runs sanitised on a busy machine.
inline constexpr auto kAnswerLimit = std::chrono::seconds(10);

/// One client of the socket. Every wait turns `serve` between short polls, standing in for
/// the window loop, and gives up at kAnswerLimit.
class Client {
  public:
    // The address is zero-filled and at most sun_path size minus one bytes are copied, so the path
    // stays NUL-terminated even when truncated; connected stays false on any socket or connect
    // failure.
    Client(const std::string& path, std::function<void()> serve) : m_serve(std::move(serve)) {
        m_fd = support::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        connected = ::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }

    // Serves before each 5 ms poll so the server can drain its side and make room; MSG_NOSIGNAL
    // makes a closed peer an error return instead of a signal, and any error or zero return
    // abandons the rest of the text silently.
    void send_text(const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            pollfd fd{m_fd.get(), POLLOUT, 0};
            m_serve();
            if (::poll(&fd, 1, 5) <= 0) {
                continue;
            }
            const ssize_t n =
                ::send(m_fd.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    /// The next answer line; none when the server closed the connection (or at the limit).
    std::optional<std::string> read_line() {
        // A line already buffered is returned without serving; otherwise each round serves, waits
        // up to 5 ms for data and appends up to 64 KiB, and a zero or negative recv is treated as
        // the server closing.
        const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto newline = m_in.find('\n'); newline != std::string::npos) {
                std::string line = m_in.substr(0, newline);
                m_in.erase(0, newline + 1);
                return line;
            }
            m_serve();
            pollfd fd{m_fd.get(), POLLIN, 0};
            if (::poll(&fd, 1, 5) <= 0) {
                continue;
            }
            char chunk[65536];
            const ssize_t n = ::recv(m_fd.get(), chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n <= 0) {
                return std::nullopt;
            }
            m_in.append(chunk, static_cast<std::size_t>(n));
        }
        // Reaching the deadline records a test failure as well as returning none.
        ADD_FAILURE() << "no answer within the limit";
        return std::nullopt;
    }

    /// Sends one request and parses its answer (null when none came).
    nlohmann::json ask(const nlohmann::json& request) {
        // Requests are newline-framed; no answer gives null json, and an answer that is not JSON
        // gives a discarded value.
        send_text(request.dump() + "\n");
        const auto line = read_line();
        return line ? nlohmann::json::parse(*line, nullptr, false) : nlohmann::json();
    }

    /// True once the server has closed this connection.
    bool closed_by_server() {
        // Reads and discards lines until none comes; a timeout also ends the loop with true, after
        // read_line has already recorded the failure.
        for (;;) {
            const auto line = read_line();
            if (!line) {
                return true;
            }
        }
    }

    /// Sends `text` in one message with `fd` passed beside it (SCM_RIGHTS).
    bool send_with_fd(const std::string& text, int fd) {
        // One iovec and a control buffer sized and aligned for one cmsghdr carrying a single
        // descriptor; true only when sendmsg took the whole text in one call, with no serving
        // while it waits.
        iovec data{const_cast<char*>(text.data()), text.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
        return ::sendmsg(m_fd.get(), &message, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    /// Answer lines that have arrived by now, without waiting or serving.
    std::vector<std::string> lines_arrived() {
        // Drains whatever is readable right now, then splits out complete lines; a trailing
        // partial line stays in m_in for a later read_line.
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd.get(), chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            m_in.append(chunk, static_cast<std::size_t>(n));
        }
        std::vector<std::string> lines;
        for (auto newline = m_in.find('\n'); newline != std::string::npos; newline = m_in.find('\n')) {
            lines.push_back(m_in.substr(0, newline));
            m_in.erase(0, newline + 1);
        }
        return lines;
    }

    /// Says that no more requests come, leaving the connection open for answers.
    void shutdown_write() { ::shutdown(m_fd.get(), SHUT_WR); }
    void close() { m_fd.reset(); }
    bool connected = false;

  private:
    support::UniqueFd m_fd;
    std::function<void()> m_serve;
    // Bytes received but not yet returned as lines, shared by read_line and lines_arrived so
    // neither loses what the other buffered.
    std::string m_in;
};

} // namespace control_test
