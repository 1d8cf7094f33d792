#include <filesystem>
#include <fstream>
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

mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class ControlServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = ControlServer::open_in(m_dir.path(), ::geteuid());
        ASSERT_TRUE(opened) << opened.error();
        server = std::move(*opened);
    }
    Client client() {
        return Client(server->socket_path(), [this] { server->serve(target); });
    }

    test_support::TempDir m_dir;
    TestTarget target;
    std::unique_ptr<ControlServer> server;
};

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

TEST(ControlPaths, UnusableRuntimeFoldersDisableTheSocket) {
    test_support::TempDir runtime;
    ASSERT_EQ(::mkdir(runtime.file("open").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(runtime.file("open/test.app").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(runtime.file("open/test.app").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(runtime.file("linked").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(runtime.file("elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(runtime.file("elsewhere").c_str(), runtime.file("linked/test.app").c_str()), 0);
    ASSERT_EQ(::mkdir(runtime.file("plain").c_str(), 0700), 0);
    std::ofstream(runtime.file("plain/test.app")) << "not a folder";
    const std::string missing = runtime.file("missing");
    struct Case {
        const char* name;
        std::optional<std::string> runtime_dir;
    };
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
        if (c.runtime_dir) {
            ScopedEnv env("XDG_RUNTIME_DIR", c.runtime_dir->c_str());
            EXPECT_FALSE(ControlServer::open_for("test.app"));
        } else {
            ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
            EXPECT_FALSE(ControlServer::open_for("test.app"));
        }
    }
    EXPECT_EQ(mode_of(runtime.file("open/test.app")), 0755u) << "a refused folder is left as it was";
    EXPECT_FALSE(pemu_ui::control::control_directory(std::string("/run"), "../escape"));
}

TEST(ControlPaths, OnlyAStaleSocketOfOurOwnPidIsReplaced) {
    test_support::TempDir dir;
    const std::string path = pemu_ui::control::control_socket_path(dir.path(), ::getpid());
    {
        // A crashed window leaves its file behind: a second name keeps it past the server.
        auto stale = ControlServer::open_in(dir.path(), ::geteuid());
        ASSERT_TRUE(stale);
        ASSERT_EQ(::link(path.c_str(), dir.file("keep").c_str()), 0);
    }
    ASSERT_EQ(::rename(dir.file("keep").c_str(), path.c_str()), 0);
    auto other_pid = pemu_ui::control::control_socket_path(dir.path(), ::getpid() + 1);
    ASSERT_EQ(::link(path.c_str(), other_pid.c_str()), 0);
    {
        auto fresh = ControlServer::open_in(dir.path(), ::geteuid());
        ASSERT_TRUE(fresh) << fresh.error();
    }
    EXPECT_TRUE(std::filesystem::exists(other_pid)) << "another window's socket is not ours to remove";
    std::ofstream(path) << "a file, not a socket";
    EXPECT_FALSE(ControlServer::open_in(dir.path(), ::geteuid()));
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(ControlPaths, SocketFileNamesGiveTheirPid) {
    using pemu_ui::control::socket_file_pid;
    EXPECT_EQ(socket_file_pid("ctl-1234.sock"), 1234);
    for (const char* name : {"ctl-.sock", "ctl-0.sock", "ctl-12a.sock", "ctl--3.sock", "ctl-12.sock.bak",
                             "x-12.sock", "ctl-99999999999999999999.sock"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(socket_file_pid(name));
    }
}

TEST(ControlPeers, OnlyAKnownPeerOfTheOwnUserIsAllowed) {
    using pemu_ui::control::peer_allowed;
    EXPECT_TRUE(peer_allowed(1000u, 1000u));
    EXPECT_FALSE(peer_allowed(1001u, 1000u));
    EXPECT_FALSE(peer_allowed(0u, 1000u)) << "not even the superuser";
    EXPECT_FALSE(peer_allowed(std::nullopt, 1000u));
}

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

TEST_F(ControlServerTest, HelloNamesTheWindow) {
    Client c = client();
    const json answer = c.ask({{"id", 7}, {"op", "hello"}});
    EXPECT_EQ(
        answer,
        (json{{"id", 7}, {"ok", true}, {"pid", ::getpid()}, {"app", "test.app"}, {"title", "Test window"}}));
}

TEST_F(ControlServerTest, MalformedRequestsGetErrorsAndTheClientStays) {
    Client c = client();
    struct Case {
        const char* line;
        const char* code;
    };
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
    const std::string deep = R"({"id":1,"op":"document","payload":)" + std::string(100000, '[') + "\n";
    c.send_text(deep);
    const auto line = c.read_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line)["error"]["code"], "invalid_request");
    EXPECT_EQ(c.ask({{"id", 2}, {"op", "hello"}})["ok"], true);
    EXPECT_EQ(target.changes, 0);
}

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

TEST_F(ControlServerTest, TypedOperationsBeginThenPollOrPerform) {
    Client c = client();
    const json begun = c.ask({{"id", 1},
                              {"op", "do"},
                              {"resource", "test.machine:1"},
                              {"action", "start"},
                              {"args", {{"text", "now"}}}});
    ASSERT_EQ(begun["outcome"], "accepted") << begun.dump();
    const std::string request = begun["request"];
    ASSERT_TRUE(pemu_ui::control::parse_request_id(request));
    EXPECT_EQ(request, pemu_ui::control::request_id_text(*target.widget_impl.pending));
    EXPECT_EQ(c.ask({{"id", 2}, {"op", "poll"}, {"request", request}})["outcome"], "nothing_yet");
    EXPECT_EQ(c.ask({{"id", 3}, {"op", "poll"}, {"request", request}})["outcome"], "completed");
    EXPECT_EQ(c.ask({{"id", 4}, {"op", "poll"}, {"request", request}})["outcome"], "nothing_yet");

    const json again = c.ask({{"id", 5}, {"op", "do"}, {"resource", "test.machine:1"}, {"action", "start"}});
    const json cancelled =
        c.ask({{"id", 6}, {"op", "poll"}, {"request", again["request"]}, {"cancel", true}});
    EXPECT_EQ(cancelled,
              (json{{"id", 6}, {"ok", true}, {"outcome", "cancelled"}, {"message", "start cancelled"}}));

    EXPECT_EQ(c.ask({{"id", 7}, {"op", "do"}, {"resource", "test.machine:1"}, {"action", "show"}}),
              (json{{"id", 7}, {"ok", true}, {"outcome", "done"}}));
    EXPECT_EQ(target.widget_impl.performed, std::vector<std::string>{"2 test.operation show"});

    const json refused = c.ask({{"id", 8},
                                {"op", "do"},
                                {"resource", "test.machine:1"},
                                {"action", "start"},
                                {"args", {{"text", "fail"}}}});
    EXPECT_EQ(refused["error"], (json{{"code", "operation_failed"}, {"message", "cannot start that"}}));
    const json unavailable =
        c.ask({{"id", 9}, {"op", "do"}, {"resource", "test.machine:1"}, {"action", "stop"}});
    EXPECT_EQ(unavailable["error"], (json{{"code", "not_running"}, {"message", "Nothing is running"}}));
    // Two begins, two polls with an outcome and the view operation changed what the window shows.
    EXPECT_EQ(target.changes, 5);
}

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
    const json bad = c.ask({{"id", 4}, {"op", "document"}, {"payload", {{"nothing", 1}}}});
    EXPECT_EQ(bad["error"]["code"], "decode_failed");
    const json other = c.ask({{"id", 5}, {"op", "document"}, {"kind", "test.other"}, {"payload", "{}"}});
    EXPECT_EQ(other["error"]["code"], "unknown_kind");
    EXPECT_EQ(target.widget_impl.m_host.journal().size(), 5u);
    EXPECT_EQ(target.widget_impl.m_host.journal().front().context.source_id, "test.app.control");
    EXPECT_EQ(target.changes, 3);
}

TEST_F(ControlServerTest, TreeActInspectAndScreenshot) {
    Client c = client();
    const json tree = c.ask({{"id", 1}, {"op", "tree"}});
    EXPECT_EQ(tree["tree"], json::parse(pemu_ui::access_tree_json(*target.widget_impl.accessibility_node())));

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

    const std::string png = m_dir.file("shot.png");
    EXPECT_EQ(c.ask({{"id", 5}, {"op", "screenshot"}, {"path", png}}), (json{{"id", 5}, {"ok", true}}));
    std::ifstream file(png, std::ios::binary);
    std::string magic(8, '\0');
    file.read(magic.data(), 8);
    EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");
    const json failed = c.ask({{"id", 6}, {"op", "screenshot"}, {"path", m_dir.file("no/such/folder.png")}});
    EXPECT_EQ(failed["error"]["code"], "screenshot_failed");
}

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

TEST_F(ControlServerTest, AnEndlessLineWithoutNewlineClosesTheClient) {
    Client c = client();
    c.send_text(std::string(ClientConnection::kMaxLineBytes + 4096, 'x'));
    const auto line = c.read_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line)["error"]["code"], "line_too_long");
    EXPECT_TRUE(c.closed_by_server());
}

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
    for (int turn = 0; turn < 1000 && server->client_count() == ControlServer::kMaxClients; ++turn) {
        server->serve(target);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Client next = client();
    EXPECT_EQ(next.ask({{"id", 10}, {"op", "hello"}})["ok"], true) << "a freed place is taken again";
}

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

TEST_F(ControlServerTest, AClientThatNeverReadsIsDropped) {
    Client c = client();
    ASSERT_EQ(c.ask({{"id", 0}, {"op", "hello"}})["ok"], true);
    ASSERT_EQ(server->client_count(), 1u);
    // Every answer is a large inspect answer; the client reads none of them.
    const std::string request = R"({"id":1,"op":"inspect","topic":"bulk"})"
                                "\n";
    const std::size_t needed = ClientConnection::kMaxPendingOutput / TestWidget::kBulkBytes + 2;
    std::size_t sent = 0;
    for (; sent < needed && server->client_count() == 1; ++sent) {
        c.send_text(request);
        server->serve(target);
    }
    EXPECT_GT(sent, ClientConnection::kMaxPendingOutput / TestWidget::kBulkBytes / 2) << "dropped too early";
    for (int turn = 0; turn < 1000 && server->client_count() != 0; ++turn) {
        server->serve(target);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(server->client_count(), 0u);
}

} // namespace
