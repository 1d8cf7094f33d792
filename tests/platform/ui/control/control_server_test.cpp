/*
 * Tests for a Unix-socket control server that lets a process of the same user drive a window with
 * newline-delimited JSON requests. The tests cover where the socket lives and its permissions,
 * stale-socket handling and peer checks, then each request kind and the limits on line length,
 * client count, output and work per turn. Everything runs on one thread: a `Client` is handed a
 * callback that calls `serve(target)` while it waits, so the test is both client and server.
 * `TestTarget` records what the window was asked to do, so tests can check side effects alongside
 * the answers.
 */
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/TestSupport.h"
#include "platform/ui/control/ClientConnection.h"
#include "platform/ui/control/ControlFixture.h"
#include "platform/ui/control/ControlPaths.h"
#include "platform/ui/control/ControlRequests.h"
#include "platform/ui/control/ControlServer.h"
#include "platform/ui/control/PeerCheck.h"
#include "platform/ui/control/RequestIdText.h"

namespace {

using namespace control_test;
using nlohmann::json;
using pemu_ui::control::ClientConnection;
using pemu_ui::control::ControlServer;

// Uses lstat, so a symlink reports its own mode rather than its target's. Masking with 07777 keeps
// the permission, setuid, setgid and sticky bits and drops the file type, so 0700 compares
// directly.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Each test gets a fresh server in its own temp folder, opened for this process's effective uid so
// the test's own connections pass the peer check.
class ControlServerTest : public ::testing::Test {
  protected:
    // A failed open stops the test here, so every test body can use `server` without checking it.
    void SetUp() override {
        auto opened = ControlServer::open_in(m_dir.path(), ::geteuid());
        ASSERT_TRUE(opened) << opened.error();
        server = std::move(*opened);
    }
    // The callback turns the server while the client waits, so a request sent by the test gets its
    // answer without a second thread.
    Client client() {
        return Client(server->socket_path(), [this] { server->serve(target); });
    }

    // Members are destroyed in reverse order, so `server` goes before `target` and before the
    // folder holding its socket.
    test_support::TempDir m_dir;
    TestTarget target;
    std::unique_ptr<ControlServer> server;
};

// The socket sits at $XDG_RUNTIME_DIR/<app>/ctl-<pid>.sock, and the inner scope shows it is
// removed when the server is destroyed.
TEST(ControlPaths, FolderAndSocketAreForTheirOwnerOnlyAndTheSocketGoesWithTheServer) {
    test_support::TempDir runtime;
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    std::string socket;
    {
        auto server = ControlServer::open_for("test.app");
        ASSERT_TRUE(server) << server.error();
        socket = (*server)->socket_path();
        EXPECT_EQ(socket, runtime.file("test.app/ctl-" + std::to_string(::getpid()) + ".sock"));
        EXPECT_EQ(mode_of(runtime.file("test.app")), 0700u);
        EXPECT_EQ(mode_of(socket), 0600u);
    }
    EXPECT_FALSE(std::filesystem::exists(socket));
}

// Each case points the runtime folder somewhere `open_for` must refuse. No case may make it repair
// or follow what it finds.
TEST(ControlPaths, UnusableRuntimeFoldersDisableTheSocket) {
    test_support::TempDir runtime;
    ASSERT_EQ(::mkdir(runtime.file("open").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(runtime.file("open/test.app").c_str(), 0755), 0);
    // mkdir applies the umask, so chmod sets exactly 0755 whatever the umask is.
    ASSERT_EQ(::chmod(runtime.file("open/test.app").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(runtime.file("linked").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(runtime.file("elsewhere").c_str(), 0700), 0);
    // The app folder here is a symlink to a real 0700 folder. lstat-style checks must reject it
    // even though the target itself looks right.
    ASSERT_EQ(::symlink(runtime.file("elsewhere").c_str(), runtime.file("linked/test.app").c_str()), 0);
    ASSERT_EQ(::mkdir(runtime.file("plain").c_str(), 0700), 0);
    std::ofstream(runtime.file("plain/test.app")) << "not a folder";
    const std::string missing = runtime.file("missing");
    struct Case {
        const char* name;
        std::optional<std::string> runtime_dir;
    };
    // One case per kind of unusable folder: unset, empty, relative, too open, a link, a plain
    // file, and a runtime folder that does not exist.
    const Case cases[] = {
        {"unset", std::nullopt},
        {"empty", std::string()},
        {"relative", std::string("run/user")},
        {"folder not 0700", runtime.file("open")},
        {"link instead of folder", runtime.file("linked")},
        {"file instead of folder", runtime.file("plain")},
        {"runtime folder missing", missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ScopedEnv with nullptr unsets the variable, and a string sets it. Either way the
        // variable holds its test value only for this iteration.
        if (c.runtime_dir) {
            ScopedEnv env("XDG_RUNTIME_DIR", c.runtime_dir->c_str());
            EXPECT_FALSE(ControlServer::open_for("test.app"));
        } else {
            ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
            EXPECT_FALSE(ControlServer::open_for("test.app"));
        }
    }
    // The too-open folder still has mode 0755, so a refused folder is not chmodded into shape.
    EXPECT_EQ(mode_of(runtime.file("open/test.app")), 0755u) << "a refused folder is left as it was";
    // An app name containing ".." is refused even under a valid absolute runtime folder.
    EXPECT_FALSE(pemu_ui::control::control_directory(std::string("/run"), "../escape"));
}

// A leftover socket named for this pid is taken over, but one named for another pid and a
// non-socket at our own name are left alone.
TEST(ControlPaths, OnlyAStaleSocketOfOurOwnPidIsReplaced) {
    test_support::TempDir dir;
    const std::string path = pemu_ui::control::control_socket_path(dir.path(), ::getpid());
    {
        // A crashed window leaves its file behind: a second name keeps it past the server.
        auto stale = ControlServer::open_in(dir.path(), ::geteuid());
        ASSERT_TRUE(stale);
        // The hard link keeps the socket inode alive after the server unlinks its own name on
        // destruction.
        ASSERT_EQ(::link(path.c_str(), dir.file("keep").c_str()), 0);
    }
    // Renaming the link back recreates a socket file at our pid's path that nobody listens on, as
    // a crashed process would leave.
    ASSERT_EQ(::rename(dir.file("keep").c_str(), path.c_str()), 0);
    // A second name for the same stale socket, under the next pid. Opening must not unlink it even
    // though it is just as dead.
    auto other_pid = pemu_ui::control::control_socket_path(dir.path(), ::getpid() + 1);
    ASSERT_EQ(::link(path.c_str(), other_pid.c_str()), 0);
    {
        auto fresh = ControlServer::open_in(dir.path(), ::geteuid());
        ASSERT_TRUE(fresh) << fresh.error();
    }
    EXPECT_TRUE(std::filesystem::exists(other_pid)) << "another window's socket is not ours to remove";
    // A regular file at our own socket path makes `open_in` fail, and the file survives.
    std::ofstream(path) << "a file, not a socket";
    EXPECT_FALSE(ControlServer::open_in(dir.path(), ::geteuid()));
    EXPECT_TRUE(std::filesystem::exists(path));
}

// Two servers for the same pid can only coexist if the second refuses to unlink a live socket. The
// first still answers afterwards.
TEST(ControlPaths, ASocketSomeoneListensOnIsNeverReplaced) {
    test_support::TempDir dir;
    auto first = ControlServer::open_in(dir.path(), ::geteuid());
    ASSERT_TRUE(first) << first.error();
    auto second = ControlServer::open_in(dir.path(), ::geteuid());
    EXPECT_FALSE(second) << "a window of the same pid (in another namespace) still listens there";
    TestTarget target;
    Client c((*first)->socket_path(), [&] { (*first)->serve(target); });
    EXPECT_EQ(c.ask({{"id", 1}, {"op", "hello"}})["ok"], true) << "the first window keeps its socket";
}

TEST(ControlPaths, TheFolderIsPrivateWhateverTheUmask) {
    // 0277 would strip the owner's write and execute bits, and 0000 or 0022 would leave group and
    // other bits on. The folder and socket must come out 0700 and 0600 in every case.
    constexpr mode_t kUmasks[] = {0277, 0000, 0022};
    for (const mode_t mask : kUmasks) {
        SCOPED_TRACE(mask);
        test_support::TempDir runtime;
        ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
        // The umask is process-wide, so it is restored straight after the open and before any
        // ASSERT can return early with it still changed.
        const mode_t previous = ::umask(mask);
        auto server = ControlServer::open_for("test.app");
        ::umask(previous);
        ASSERT_TRUE(server) << server.error();
        EXPECT_EQ(mode_of(runtime.file("test.app")), 0700u);
        EXPECT_EQ(mode_of((*server)->socket_path()), 0600u);
    }
}

// Only "ctl-" plus a positive decimal pid that fits the type, plus ".sock", parses. Empty, zero,
// signed, non-digit, suffixed, wrongly prefixed and overflowing names all give no pid.
TEST(ControlPaths, SocketFileNamesGiveTheirPid) {
    using pemu_ui::control::socket_file_pid;
    EXPECT_EQ(socket_file_pid("ctl-1234.sock"), 1234);
    for (const char* name : {"ctl-.sock", "ctl-0.sock", "ctl-12a.sock", "ctl--3.sock", "ctl-12.sock.bak",
                             "x-12.sock", "ctl-99999999999999999999.sock"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(socket_file_pid(name));
    }
}

// The first argument is the peer's uid, if known, and the second is the server's own uid. Only an
// exact match passes, so uid 0 and an unknown peer are refused too.
TEST(ControlPeers, OnlyAKnownPeerOfTheOwnUserIsAllowed) {
    using pemu_ui::control::peer_allowed;
    EXPECT_TRUE(peer_allowed(1000u, 1000u));
    EXPECT_FALSE(peer_allowed(1001u, 1000u));
    EXPECT_FALSE(peer_allowed(0u, 1000u)) << "not even the superuser";
    EXPECT_FALSE(peer_allowed(std::nullopt, 1000u));
}

// The connection itself succeeds at the socket level. The server then closes it without answering
// and does not count it as a client.
TEST(ControlPeers, AClientOfAnotherUserIsClosedAtOnce) {
    test_support::TempDir dir;
    // The server believes it runs as another user, so this process is the stranger.
    auto server = ControlServer::open_in(dir.path(), ::geteuid() + 1);
    ASSERT_TRUE(server);
    TestTarget target;
    Client stranger((*server)->socket_path(), [&] { (*server)->serve(target); });
    ASSERT_TRUE(stranger.connected);
    stranger.send_text(R"({"id":1,"op":"hello"})"
                       "\n");
    EXPECT_TRUE(stranger.closed_by_server());
    EXPECT_EQ((*server)->client_count(), 0u);
}

// The answer echoes the request id and adds the process id with the app name and window title
// taken from the target.
TEST_F(ControlServerTest, HelloNamesTheWindow) {
    Client c = client();
    const json answer = c.ask({{"id", 7}, {"op", "hello"}});
    EXPECT_EQ(
        answer,
        (json{{"id", 7}, {"ok", true}, {"pid", ::getpid()}, {"app", "test.app"}, {"title", "Test window"}}));
}

// Each bad line gets an error with a code and a message string on the same connection. None of
// them changes the window.
TEST_F(ControlServerTest, MalformedRequestsGetErrorsAndTheClientStays) {
    Client c = client();
    struct Case {
        const char* line;
        const char* code;
    };
    // The cases run from input that is not JSON, not an object or badly typed, through an unknown
    // op and missing or mistyped fields, to names the window does not know.
    constexpr Case kCases[] = {
        {"not json", "invalid_request"},
        {"[1,2]", "invalid_request"},
        {R"({"id":"seven","op":"hello"})", "invalid_request"},
        {R"({"id":1})", "invalid_request"},
        {R"({"id":1,"op":"fly"})", "unknown_op"},
        {R"({"id":1,"op":"do","resource":"test.machine:1"})", "invalid_request"},
        {R"({"id":1,"op":"do","resource":"test.machine:1","action":"start","args":{"text":3}})",
         "invalid_request"},
        {R"({"id":1,"op":"poll","request":"abc"})", "invalid_request"},
        {R"({"id":1,"op":"act","node":"test.ok","kind":"dance"})", "unknown_action_kind"},
        {R"({"id":1,"op":"inspect","topic":"weather"})", "not_available"},
        {R"({"id":1,"op":"screenshot","path":"relative.png"})", "invalid_request"},
        {R"({"id":1,"op":"do","resource":"nowhere","action":"start"})", "unknown_resource"},
        {R"({"id":1,"op":"do","resource":"test.machine:1","action":"fly"})", "unknown_action"},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.line);
        c.send_text(std::string(k.line) + "\n");
        const auto line = c.read_line();
        ASSERT_TRUE(line);
        const json answer = json::parse(*line, nullptr, false);
        EXPECT_EQ(answer["ok"], false);
        EXPECT_EQ(answer["error"]["code"], k.code);
        EXPECT_TRUE(answer["error"]["message"].is_string());
    }
    // 100000 unclosed brackets with no end must be refused as invalid_request rather than
    // recursing without bound. The following hello shows the connection survived.
    const std::string deep = R"({"id":1,"op":"document","payload":)" + std::string(100000, '[') + "\n";
    c.send_text(deep);
    const auto line = c.read_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line)["error"]["code"], "invalid_request");
    EXPECT_EQ(c.ask({{"id", 2}, {"op", "hello"}})["ok"], true);
    EXPECT_EQ(target.changes, 0);
}

// Resources form a tree whose nodes carry kind, title, children and actions. Each action lists its
// inputs, whether it is available with a reason object when not, and an operation_type that is
// "live", "view" or null.
TEST_F(ControlServerTest, ResourcesDescribeActionsAvailabilityInputsAndTypes) {
    Client c = client();
    const json answer = c.ask({{"id", 1}, {"op", "resources"}});
    ASSERT_EQ(answer["ok"], true);
    const json& machine = answer["resources"][0]["children"][0];
    EXPECT_EQ(answer["resources"][0]["id"], "test.root");
    EXPECT_EQ(machine["kind"], "test.machine");
    EXPECT_EQ(machine["title"], "Machine one");
    EXPECT_EQ(machine["children"], json::array());
    EXPECT_EQ(machine["actions"][0],
              (json{{"id", "start"},
                    {"title", "Start"},
                    {"available", true},
                    {"reason", nullptr},
                    {"inputs", {{{"name", "text"}, {"description", "What to start"}, {"hint", "anything"}}}},
                    {"operation_type", "live"}}));
    EXPECT_EQ(machine["actions"][1]["operation_type"], "view");
    EXPECT_EQ(machine["actions"][2]["operation_type"], nullptr);
    EXPECT_EQ(machine["actions"][3]["available"], false);
    EXPECT_EQ(machine["actions"][3]["reason"],
              (json{{"code", "not_running"}, {"message", "Nothing is running"}}));
}

// A live action answers "accepted" with a request id. Polls give "nothing_yet" until an outcome
// exists, and the outcome stays available to later polls.
TEST_F(ControlServerTest, TypedOperationsBeginThenPollOrPerform) {
    Client c = client();
    const json begun = c.ask({{"id", 1},
                              {"op", "do"},
                              {"resource", "test.machine:1"},
                              {"action", "start"},
                              {"args", {{"text", "now"}}}});
    ASSERT_EQ(begun["outcome"], "accepted") << begun.dump();
    const std::string request = begun["request"];
    // The returned id must parse back and match, as text, the id the widget handed out for this
    // begin.
    ASSERT_TRUE(pemu_ui::control::parse_request_id(request));
    EXPECT_EQ(request, pemu_ui::control::request_id_text(*target.widget_impl.last_begun));
    json polled;
    // Each ask turns the server, and the bound of 1000 keeps a stuck operation from hanging the
    // test.
    for (int turn = 0; turn < 1000; ++turn) {
        polled = c.ask({{"id", 2}, {"op", "poll"}, {"request", request}});
        if (polled["outcome"] != "nothing_yet") {
            break;
        }
    }
    EXPECT_EQ(polled["outcome"], "completed");
    EXPECT_EQ(c.ask({{"id", 3}, {"op", "poll"}, {"request", request}})["outcome"], "completed")
        << "an outcome is kept for a later poll";

    // The "forever" text starts an operation that does not finish by itself, so the only way it
    // ends is the cancelling poll.
    json again = c.ask({{"id", 5},
                        {"op", "do"},
                        {"resource", "test.machine:1"},
                        {"action", "start"},
                        {"args", {{"text", "forever"}}}});
    ASSERT_EQ(again["outcome"], "accepted") << again.dump();
    EXPECT_EQ(c.ask({{"id", 6}, {"op", "poll"}, {"request", again["request"]}})["outcome"], "nothing_yet");
    const json cancelled =
        c.ask({{"id", 6}, {"op", "poll"}, {"request", again["request"]}, {"cancel", true}});
    EXPECT_EQ(cancelled,
              (json{{"id", 6}, {"ok", true}, {"outcome", "cancelled"}, {"message", "start cancelled"}}));

    // A view action is carried out at once and answers "done" with no request id to poll.
    EXPECT_EQ(c.ask({{"id", 7}, {"op", "do"}, {"resource", "test.machine:1"}, {"action", "show"}}),
              (json{{"id", 7}, {"ok", true}, {"outcome", "done"}}));
    EXPECT_EQ(target.widget_impl.performed, std::vector<std::string>{"2 test.operation show"});

    // A refusal from the widget surfaces as operation_failed with the widget's message. An
    // unavailable action answers with the same code and message the resources listing gave as its
    // reason.
    const json refused = c.ask({{"id", 8},
                                {"op", "do"},
                                {"resource", "test.machine:1"},
                                {"action", "start"},
                                {"args", {{"text", "fail"}}}});
    EXPECT_EQ(refused["error"], (json{{"code", "operation_failed"}, {"message", "cannot start that"}}));
    const json unavailable =
        c.ask({{"id", 9}, {"op", "do"}, {"resource", "test.machine:1"}, {"action", "stop"}});
    EXPECT_EQ(unavailable["error"], (json{{"code", "not_running"}, {"message", "Nothing is running"}}));
    // Two begins, two outcomes and the view operation changed what the window shows.
    EXPECT_EQ(target.changes, 5);
}

// A live operation finishes through ordinary server turns even if nobody polls it, which frees the
// window for the next one. Its outcome can still be read afterwards, more than once.
TEST_F(ControlServerTest, AnOperationNobodyPollsFinishesAndItsOutcomeIsKept) {
    Client c = client();
    json first = c.ask({{"id", 1}, {"op", "do"}, {"resource", "test.machine:1"}, {"action", "start"}});
    ASSERT_EQ(first["outcome"], "accepted") << first.dump();
    // Nobody asks about it; the window's own turns (each exchange turns the server) do.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(c.ask({{"id", 2}, {"op", "hello"}})["ok"], true);
    }
    json second = c.ask({{"id", 3}, {"op", "do"}, {"resource", "test.machine:1"}, {"action", "start"}});
    EXPECT_EQ(second["outcome"], "accepted") << "the first no longer holds the window: " << second.dump();
    for (int poll = 0; poll < 2; ++poll) {
        SCOPED_TRACE(poll);
        EXPECT_EQ(c.ask({{"id", 4}, {"op", "poll"}, {"request", first["request"]}})["outcome"], "completed");
    }
    // An id of the right shape that was never handed out answers unknown_request.
    json unknown = c.ask({{"id", 5}, {"op", "poll"}, {"request", std::string(32, 'a')}});
    EXPECT_EQ(unknown["error"]["code"], "unknown_request") << unknown.dump();
}

// The "rename" action and the "document" op both edit the target's document. The payload may be a
// JSON object or a string holding one.
TEST_F(ControlServerTest, DocumentActionsEditTheWindowsDocument) {
    Client c = client();
    const json renamed = c.ask({{"id", 1},
                                {"op", "do"},
                                {"resource", "test.machine:1"},
                                {"action", "rename"},
                                {"args", {{"value", "Box"}}}});
    EXPECT_EQ(renamed["outcome"], "done") << renamed.dump();
    EXPECT_EQ(root_text(target.document_impl, "name"), "Box");

    EXPECT_EQ(
        c.ask({{"id", 2}, {"op", "document"}, {"payload", {{"key", "colour"}, {"value", "red"}}}})["ok"],
        true);
    EXPECT_EQ(c.ask({{"id", 3}, {"op", "document"}, {"payload", R"({"key":"size","value":"L"})"}})["ok"],
              true);
    EXPECT_EQ(root_text(target.document_impl, "colour"), "red");
    EXPECT_EQ(root_text(target.document_impl, "size"), "L");
    // A payload the document cannot decode and an unknown document kind each fail with their own
    // code. `target.changes` counts only the three successful edits.
    const json bad = c.ask({{"id", 4}, {"op", "document"}, {"payload", {{"nothing", 1}}}});
    EXPECT_EQ(bad["error"]["code"], "decode_failed");
    const json other = c.ask({{"id", 5}, {"op", "document"}, {"kind", "test.other"}, {"payload", "{}"}});
    EXPECT_EQ(other["error"]["code"], "unknown_kind");
    EXPECT_EQ(target.widget_impl.m_host.journal().size(), 5u);
    // Edits made through the socket are tagged in the host's journal with the app name plus
    // ".control" as their source.
    EXPECT_EQ(target.widget_impl.m_host.journal().front().context.source_id, "test.app.control");
    EXPECT_EQ(target.changes, 3);
}

// "tree" returns the widget's accessibility tree in the same JSON the accessibility code produces.
TEST_F(ControlServerTest, TreeActInspectAndScreenshot) {
    Client c = client();
    const json tree = c.ask({{"id", 1}, {"op", "tree"}});
    EXPECT_EQ(tree["tree"], json::parse(pemu_ui::access_tree_json(*target.widget_impl.accessibility_node())));

    // "act" forwards the node, kind and value to the widget and reports whether it was handled.
    // The widget records the call either way, but only a handled one counts as a change.
    EXPECT_EQ(c.ask({{"id", 2}, {"op", "act"}, {"node", "test.ok"}, {"kind", "activate"}})["handled"], true);
    EXPECT_EQ(c.ask({{"id", 3},
                     {"op", "act"},
                     {"node", "test.gone"},
                     {"kind", "set-value"},
                     {"value", "x"}})["handled"],
              false);
    EXPECT_EQ(target.widget_impl.acted,
              (std::vector<std::string>{"test.ok activate ", "test.gone set-value x"}));
    EXPECT_EQ(target.changes, 1) << "only the handled action changed anything";

    EXPECT_EQ(c.ask({{"id", 4}, {"op", "inspect"}, {"topic", "terminal"}})["data"],
              (json{{"cols", 2}, {"rows", 1}, {"cursor", {{"x", 2}, {"y", 0}}}, {"lines", {"hi"}}}));
}

/// The first eight bytes of the file at `path`.
std::string file_magic(const std::string& path) {
    // A file shorter than eight bytes leaves the remaining bytes as NUL, so the comparison with
    // the PNG signature simply fails.
    std::ifstream file(path, std::ios::binary);
    std::string magic(8, '\0');
    file.read(magic.data(), 8);
    return magic;
}

// The eight-byte signature that starts every PNG file.
constexpr std::string_view kPngMagic = "\x89PNG\r\n\x1a\n";

// The picture goes only to a descriptor passed alongside the request. A bare path is refused, and
// a descriptor that cannot be written gives screenshot_failed.
TEST_F(ControlServerTest, AScreenshotIsWrittenIntoAPassedDescriptorAndNeverToAPath) {
    Client c = client();
    const std::string png = m_dir.file("shot.png");
    support::UniqueFd file(::open(png.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    ASSERT_TRUE(c.send_with_fd(R"({"id":5,"op":"screenshot"})"
                               "\n",
                               file.get()));
    // The test closes its copy once the descriptor has been sent. Any bytes that follow can only
    // come from the server's own copy.
    file.reset();
    const auto line = c.read_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line), (json{{"id", 5}, {"ok", true}}));
    EXPECT_EQ(file_magic(png), kPngMagic);

    // A path alone is never opened: the window would follow links and wait on FIFOs there.
    const std::string named = m_dir.file("named.png");
    json refused = c.ask({{"id", 6}, {"op", "screenshot"}, {"path", named}});
    EXPECT_EQ(refused["error"]["code"], "invalid_request") << refused.dump();
    EXPECT_FALSE(std::filesystem::exists(named));

    // A read-only descriptor for the same file makes the write fail, and that failure comes back
    // as an answer rather than a dropped connection.
    support::UniqueFd read_only(::open(png.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(c.send_with_fd(R"({"id":7,"op":"screenshot"})"
                               "\n",
                               read_only.get()));
    const auto failed = c.read_line();
    ASSERT_TRUE(failed);
    EXPECT_EQ(json::parse(*failed)["error"]["code"], "screenshot_failed") << *failed;
}

// A blocking descriptor to a full pipe must not stall the window. Other clients are served
// meanwhile, and the screenshot's answer comes only after its bytes have gone out.
TEST_F(ControlServerTest, AScreenshotIntoAFullPipeWaitsWithoutHoldingTheWindow) {
    int pipe_fds[2];
    // Both ends start non-blocking, so the fill loop below stops when the pipe is full instead of
    // hanging.
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
    support::UniqueFd read_end(pipe_fds[0]);
    support::UniqueFd write_end(pipe_fds[1]);
    const std::string filler(4096, 'f');
    while (::write(write_end.get(), filler.data(), filler.size()) > 0) {
    }
    // The window is handed a blocking descriptor, as a careless client would pass one.
    ASSERT_EQ(::fcntl(write_end.get(), F_SETFL, 0), 0);
    Client shooter = client();
    ASSERT_TRUE(shooter.send_with_fd(R"({"id":1,"op":"screenshot"})"
                                     "\n",
                                     write_end.get()));
    // Once sent, the test drops its write end, so the server holds the only remaining one.
    write_end.reset();
    Client other = client();
    EXPECT_EQ(other.ask({{"id", 2}, {"op", "hello"}})["ok"], true) << "the window goes on serving";
    EXPECT_TRUE(shooter.lines_arrived().empty()) << "no answer before the picture is written";
    std::string drained;
    std::optional<std::string> answer;
    // Each step frees pipe space and turns the server once. The answer must not appear until
    // enough space has been freed for the whole picture.
    for (int turn = 0; turn < 10000 && !answer; ++turn) {
        char chunk[65536];
        const ssize_t n = ::read(read_end.get(), chunk, sizeof(chunk));
        if (n > 0) {
            drained.append(chunk, static_cast<std::size_t>(n));
        }
        server->serve(target);
        if (auto lines = shooter.lines_arrived(); !lines.empty()) {
            answer = lines.front();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(*answer), (json{{"id", 1}, {"ok", true}}));
    char rest[65536];
    for (ssize_t n = 0; (n = ::read(read_end.get(), rest, sizeof(rest))) > 0;) {
        drained.append(rest, static_cast<std::size_t>(n));
    }
    // The filler is all 'f', so the first other byte must be where the PNG starts, right after
    // what the pipe held before.
    const auto png_at = drained.find(std::string(kPngMagic));
    EXPECT_EQ(png_at, drained.find_first_not_of('f')) << "the picture follows what the pipe held";
}

// The limit counts the line without its newline. The 21-character hello is padded with spaces to
// exactly kMaxLineBytes and is served, while one more byte gets line_too_long and the connection
// is closed.
TEST_F(ControlServerTest, ALineUpToTheLimitIsServedAndALongerOneClosesTheClient) {
    const std::string request = R"({"id":1,"op":"hello"})";
    struct Case {
        std::size_t length;
        bool served;
    };
    constexpr Case kCases[] = {{ClientConnection::kMaxLineBytes, true},
                               {ClientConnection::kMaxLineBytes + 1, false}};
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.length);
        Client c = client();
        c.send_text(request + std::string(k.length - request.size(), ' ') + "\n");
        const auto line = c.read_line();
        ASSERT_TRUE(line);
        const json answer = json::parse(*line);
        if (k.served) {
            EXPECT_EQ(answer["ok"], true);
            EXPECT_EQ(c.ask({{"id", 2}, {"op", "hello"}})["ok"], true);
        } else {
            EXPECT_EQ(answer["error"]["code"], "line_too_long");
            EXPECT_TRUE(c.closed_by_server());
        }
    }
}

// Bytes with no newline are counted against the same limit, so a client cannot make the server
// buffer without bound by never ending its line.
TEST_F(ControlServerTest, AnEndlessLineWithoutNewlineClosesTheClient) {
    Client c = client();
    c.send_text(std::string(ClientConnection::kMaxLineBytes + 4096, 'x'));
    const auto line = c.read_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line)["error"]["code"], "line_too_long");
    EXPECT_TRUE(c.closed_by_server());
}

// Past kMaxClients, a new connection is closed without an answer. Once one client leaves and the
// server notices, the freed place can be taken again.
TEST_F(ControlServerTest, NoMoreThanEightClientsAreServed) {
    std::vector<Client> clients;
    for (std::size_t i = 0; i < ControlServer::kMaxClients; ++i) {
        clients.push_back(client());
        EXPECT_EQ(clients.back().ask({{"id", i}, {"op", "hello"}})["ok"], true);
    }
    Client extra = client();
    extra.send_text(R"({"id":9,"op":"hello"})"
                    "\n");
    EXPECT_TRUE(extra.closed_by_server());
    EXPECT_EQ(server->client_count(), ControlServer::kMaxClients);
    clients.front().close();
    // The server only sees the close during a turn, so it is turned until the count drops, at most
    // 1000 times.
    for (int turn = 0; turn < 1000 && server->client_count() == ControlServer::kMaxClients; ++turn) {
        server->serve(target);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Client next = client();
    EXPECT_EQ(next.ask({{"id", 10}, {"op", "hello"}})["ok"], true) << "a freed place is taken again";
}

// A client that disconnects halfway through a line is removed on a later turn, and its partial
// request is never carried out.
TEST_F(ControlServerTest, AClientThatLeavesMidLineIsDroppedAndOthersCarryOn) {
    Client stays = client();
    EXPECT_EQ(stays.ask({{"id", 1}, {"op", "hello"}})["ok"], true);
    {
        Client leaves = client();
        leaves.send_text(R"({"id":1,"op":"do","resource":"test.machine:1","action":"ren)");
        EXPECT_EQ(server->client_count(), 2u);
    }
    for (int turn = 0; turn < 1000 && server->client_count() != 1; ++turn) {
        server->serve(target);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(server->client_count(), 1u);
    EXPECT_EQ(stays.ask({{"id", 2}, {"op", "hello"}})["ok"], true);
    EXPECT_TRUE(target.widget_impl.m_host.journal().empty()) << "half a request does nothing";
}

TEST_F(ControlServerTest, AClientThatReadsLateGetsEveryAnswer) {
    Client c = client();
    // More answers than any bound on unsent output, asked for before any is read.
    constexpr std::size_t kRequests = (std::size_t{6} << 20) / TestWidget::kBulkBytes;
    // The server is turned after every send while the client reads nothing, so answers pile up
    // unsent. All must still arrive, in order and with matching ids.
    for (std::size_t i = 0; i < kRequests; ++i) {
        c.send_text(json{{"id", i}, {"op", "inspect"}, {"topic", "bulk"}}.dump() + "\n");
        server->serve(target);
    }
    for (std::size_t i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(i);
        const auto line = c.read_line();
        ASSERT_TRUE(line);
        const json answer = json::parse(*line);
        EXPECT_EQ(answer["id"], i);
        EXPECT_EQ(answer["ok"], true);
    }
}

// An answer above the size the server will send is replaced by an error carrying the request's id,
// and the connection stays usable.
TEST_F(ControlServerTest, AnAnswerTooLargeToSendIsRefusedWithAnError) {
    Client c = client();
    json answer = c.ask({{"id", 1}, {"op", "inspect"}, {"topic", "huge"}});
    EXPECT_EQ(answer["id"], 1);
    // substr keeps a failure message short if the huge payload came back after all.
    EXPECT_EQ(answer["error"]["code"], "answer_too_large") << answer.dump().substr(0, 200);
    EXPECT_EQ(c.ask({{"id", 2}, {"op", "hello"}})["ok"], true);
}

// After a half close, the server keeps answering what it has already received, then closes the
// connection and forgets the client.
TEST_F(ControlServerTest, AClientThatClosedItsSendingSideGetsItsAnswers) {
    Client c = client();
    // Together far more than a socket buffer holds, so they cannot all go out in one turn.
    constexpr std::size_t kRequests = 8;
    std::string requests;
    for (std::size_t i = 0; i < kRequests; ++i) {
        requests += json{{"id", i}, {"op", "inspect"}, {"topic", "bulk"}}.dump() + "\n";
    }
    c.send_text(requests);
    c.shutdown_write();
    for (std::size_t i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(i);
        const auto line = c.read_line();
        ASSERT_TRUE(line);
        EXPECT_EQ(json::parse(*line)["id"], i);
    }
    EXPECT_TRUE(c.closed_by_server()) << "the connection ends once everything is answered";
    EXPECT_EQ(server->client_count(), 0u);
}

// A flat object with 100000 distinct keys must be handled in time. The existing hello fields make
// it a valid request that should be answered.
TEST_F(ControlServerTest, AFlatObjectOfManyMembersIsParsedWithoutQuadraticCost) {
    Client c = client();
    // 100000 distinct members; a parser that looks for each key among all before it takes
    // minutes here, far past the client's limit.
    std::string line = R"({"id":1,"op":"hello")";
    constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (std::size_t i = 0; i < 100000; ++i) {
        line += ",\"";
        // Each key is four base-36 digits of i, least significant first; for example i=37 gives
        // "1100". 36^4 is more than 100000, so the keys never repeat.
        for (std::size_t n = i, digit = 0; digit < 4; ++digit, n /= kDigits.size()) {
            line += kDigits[n % kDigits.size()];
        }
        line += "\":0";
    }
    line += "}\n";
    // Each member adds 9 characters, about 900 KB in all, which must stay within the line limit
    // for the test to exercise parsing rather than the length check.
    ASSERT_LE(line.size(), ClientConnection::kMaxLineBytes);
    c.send_text(line);
    const auto answer = c.read_line();
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(*answer)["ok"], true);
}

// One client's burst must not use up a turn. In a single turn the quiet client gets its answer and
// the busy one gets at most kRequestsPerTurn answers.
TEST_F(ControlServerTest, OneBusyClientLeavesRoomForOthersInEachTurn) {
    // The test turns the server itself here, once per counted turn.
    bool turning = true;
    const auto serve = [&] {
        if (turning) {
            server->serve(target);
        }
    };
    Client busy(server->socket_path(), serve);
    Client quiet(server->socket_path(), serve);
    ASSERT_EQ(busy.ask({{"id", 0}, {"op", "hello"}})["ok"], true);
    ASSERT_EQ(quiet.ask({{"id", 0}, {"op", "hello"}})["ok"], true);
    // With turning off, the clients' waits no longer turn the server, so each `serve` call below
    // is exactly one counted turn.
    turning = false;
    constexpr std::size_t kRequests = 1000;
    std::string burst;
    for (std::size_t i = 0; i < kRequests; ++i) {
        burst += json{{"id", i}, {"op", "resources"}}.dump() + "\n";
    }
    busy.send_text(burst);
    quiet.send_text(R"({"id":1,"op":"hello"})"
                    "\n");
    server->serve(target);
    EXPECT_EQ(quiet.lines_arrived().size(), 1u);
    const auto first_turn = busy.lines_arrived().size();
    EXPECT_GE(first_turn, 1u);
    EXPECT_LE(first_turn, ControlServer::kRequestsPerTurn);
    std::size_t answered = first_turn;
    for (int turn = 0; turn < 100000 && answered < kRequests; ++turn) {
        server->serve(target);
        // Answers are counted as they arrive, so the sum across turns reaches kRequests only when
        // every request has been answered.
        answered += busy.lines_arrived().size();
    }
    EXPECT_EQ(answered, kRequests) << "the rest is answered in later turns";
}

/// The process's soft limit on descriptors, lowered for a while and then restored.
class DescriptorLimit {
  public:
    // The saved limits are restored in the destructor, so an ASSERT failing inside exhaust still
    // leaves the process's limit as it was.
    DescriptorLimit() { EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &m_saved), 0); }
    ~DescriptorLimit() { restore(); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    /// No new descriptor can be made: the limit is the lowest free number.
    void exhaust() {
        // dup returns the lowest free descriptor number, so every number below it is in use. This
        // needs descriptor 0 to be open.
        const int lowest_free = ::dup(0);
        ASSERT_GE(lowest_free, 0);
        ::close(lowest_free);
        rlimit lowered = m_saved;
        // Setting the soft limit to that number leaves no allowed number free, so the next
        // descriptor-creating call fails with EMFILE.
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    void restore() { (void)::setrlimit(RLIMIT_NOFILE, &m_saved); }

  private:
    rlimit m_saved{};
};

// When accept fails for lack of descriptors, the server must stop watching the waiting connection
// until it can take it. Otherwise poll would wake it again and again, and the client is accepted
// once descriptors are free.
TEST_F(ControlServerTest, AnAcceptWithoutDescriptorsLeftDoesNotKeepTheWindowBusy) {
    // One turn first, so the sanitizers have looked at every type the turn touches while they
    // can still open what they need for that.
    server->serve(target);
    Client waiting = client();
    ASSERT_TRUE(waiting.connected);
    std::vector<pollfd> watched;
    {
        DescriptorLimit limit;
        limit.exhaust();
        server->serve(target); // accept fails with EMFILE
        // The poll set is captured while the limit is still lowered, which is the state the
        // window's waker would sleep on.
        watched = server->poll_set();
        limit.restore();
    }
    EXPECT_EQ(::poll(watched.data(), watched.size(), 0), 0)
        << "nothing the window watches is ready while it cannot accept, so its waker sleeps";
    EXPECT_EQ(server->client_count(), 0u);
    EXPECT_EQ(waiting.ask({{"id", 1}, {"op", "hello"}})["ok"], true) << "accepted once a descriptor is free";
}

} // namespace
