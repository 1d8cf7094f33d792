// The test sshd itself: it answers only on a port it holds, and nothing it started outlives it.
// Every other SSH test relies on both.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include "SshTestSupport.h"
#include "fixtures/Sshd.h"
#include "fixtures/TestSupport.h"
#include "ssh/HostKeyFingerprint.h"
#include "ssh/SshSession.h"
#include "ssh/TrustStore.h"

namespace remote::ssh {
namespace {

using support::WorkerStatus;
using test_support::Sshd;

constexpr const char* kHost = "127.0.0.1";

// A listener on 127.0.0.1 that belongs to somebody else than the fixture.
class Stranger {
public:
    // With the port left at zero, the kernel picks a free loopback port, and getsockname reads
    // back the one it chose. The socket keeps listening until destruction, so the port stays held
    // for the whole test.
    Stranger() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Stranger() { ::close(m_fd); }
    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;
    [[nodiscard]] std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

class SshdFixture : public ::testing::Test {
protected:
    // The order matters here. The store folder is made 0700 first because the store refuses a
    // parent folder open to others. The client key must exist before its .pub is authorized. The
    // server's host key is pinned under kHost and the server's port so that spawn passes the
    // host-key check.
    void SetUp() override {
        ::mkdir(m_temp.file("store").c_str(), 0700);
        ASSERT_TRUE(test_support::make_ssh_key(m_key, "ed25519"));
        std::string why_not;
        m_sshd = Sshd::start(m_temp.path(), Sshd::Options{}, &why_not);
        ASSERT_NE(m_sshd, nullptr) << "sshd could not start: " << why_not;
        m_sshd->authorize(m_key + ".pub");
        ASSERT_TRUE(trust(m_store, kHost, m_sshd->port(), identity()).has_value());
    }

    // Reads the server's host public key file on every call, so after replace_host_key it returns
    // the new identity. If import or identity_of fails, it returns a default-constructed
    // HostKeyIdentity.
    HostKeyIdentity identity() const {
        ssh_key key = nullptr;
        EXPECT_EQ(ssh_pki_import_pubkey_file(m_sshd->host_public_key_path().c_str(), &key), SSH_OK);
        auto identity = identity_of(key);
        ssh_key_free(key);
        return identity.value_or(HostKeyIdentity{});
    }

    // Every session uses the store pinned in SetUp and the client key authorized there. Only the
    // timing varies between tests.
    SshSession spawn(SshTiming timing = {}) {
        SshRequest request;
        request.host = kHost;
        request.port = m_sshd->port();
        request.user = test_support::current_user_name();
        request.known_hosts = m_store;
        request.credentials = KeyFileCredentials{m_key, std::nullopt};
        auto session = SshSession::spawn(std::move(request), timing);
        EXPECT_TRUE(session.has_value());
        return std::move(*session);
    }

    test_support::TempDir m_temp;
    // Members are initialised in declaration order, so m_temp already exists when m_store and
    // m_key ask it for paths inside it; moving these fields above m_temp would break that.
    std::string m_store = m_temp.file("store/known-hosts.json");
    std::string m_key = m_temp.file("client_ed25519");
    std::unique_ptr<Sshd> m_sshd;
};

// The Stranger keeps its port busy. Sshd::start, told to use that port, must fail rather than
// accept the existing listener as its own server, and why_not must name the port.
TEST(SshdPort, APortSomeoneElseListensOnIsNeverTakenForTheServer) {
    test_support::TempDir temp;
    Stranger stranger;
    Sshd::Options options;
    options.port = stranger.port();
    std::string why_not;
    auto sshd = Sshd::start(temp.path(), options, &why_not);
    EXPECT_EQ(sshd, nullptr) << "the fixture reported the stranger's listener as its server";
    EXPECT_NE(why_not.find(std::to_string(stranger.port())), std::string::npos) << why_not;
}

TEST_F(SshdFixture, OpenSessionsEndWithTheFixture) {
    // A link that ends without a word from the server is tried again; one quick attempt here.
    SshTiming timing;
    // A single attempt after a 10 ms pause makes the session give up soon after the server is
    // gone.
    timing.reconnect.attempts = 1;
    timing.reconnect.first_pause = std::chrono::milliseconds(10);
    SshSession session = spawn(timing);
    ASSERT_EQ(ssh_test::wait_status(session, WorkerStatus::Kind::Connected).kind, WorkerStatus::Kind::Connected)
        << session.status().message;
    // The shell computes $((6*7)), so "alive-42" appears only in the command's output and never in
    // the echoed input line.
    ASSERT_TRUE(session.send("echo alive-$((6*7))\r").has_value());
    ASSERT_TRUE(ssh_test::wait_for(session, [&] { return ssh_test::screen_contains(session, "alive-42"); }))
        << ssh_test::screen_dump(session);

    // Destroying the Sshd is the only action taken, so this tests that every server process ends
    // with it.
    m_sshd.reset();
    // Nothing closes this connection from the client's side: only the end of every server
    // process behind it can end the session.
    EXPECT_TRUE(ssh_test::wait_for(session, [&] { return !session.status().is_live(); }))
        << "the session outlived its server: " << support::worker_status_name(session.status().kind);
    // rfind with position 0 returns 0 only when the message begins with this prefix.
    EXPECT_EQ(session.status().message.rfind("the connection was lost and could not be made again: ", 0), 0U)
        << session.status().message;
}

TEST_F(SshdFixture, AReplacedHostKeyServesOnlyLaterConnections) {
    const HostKeyIdentity first = identity();
    SshSession before = spawn();
    ASSERT_EQ(ssh_test::wait_status(before, WorkerStatus::Kind::Connected).kind, WorkerStatus::Kind::Connected)
        << before.status().message;

    std::string why_not;
    // The server gets a new ecdsa host key. identity() then reads the new key, which must differ
    // from the pinned one.
    ASSERT_TRUE(m_sshd->replace_host_key("ecdsa", &why_not)) << why_not;
    const HostKeyIdentity second = identity();
    ASSERT_NE(first, second);
    SshSession after = spawn();
    // The store still pins the first identity, so a new connection fails, and its host-key status
    // reports changed(first, second) for this host and port.
    ASSERT_EQ(ssh_test::wait_status(after, WorkerStatus::Kind::Failed).kind, WorkerStatus::Kind::Failed);
    EXPECT_EQ(after.host_key_status(), std::optional<HostKeyCheck>(HostKeyCheck::changed(first, second).about("127.0.0.1", m_sshd->port())));

    // The connection made before the replacement goes on with its own server.
    ASSERT_TRUE(before.send("echo still-$((6*7))\r").has_value());
    EXPECT_TRUE(ssh_test::wait_for(before, [&] { return ssh_test::screen_contains(before, "still-42"); }))
        << ssh_test::screen_dump(before);
}

} // namespace
} // namespace remote::ssh
