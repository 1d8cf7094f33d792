// The session worker against a real OpenSSH sshd on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include "SshTestSupport.h"
#include "fixtures/Sshd.h"
#include "fixtures/TestSupport.h"
#include "fixtures/WakeCounter.h"
#include "ssh/HostKeyFingerprint.h"
#include "ssh/SshSession.h"
#include "ssh/SshWorker.h"
#include "ssh/TrustStore.h"

namespace remote::ssh {
namespace {

using support::WorkerStatus;
using test_support::Sshd;
using test_support::TempDir;

constexpr const char* kHost = "127.0.0.1";

// The threads of this process whose name is `name`.
std::vector<pid_t> threads_named(const std::string& name) {
    std::vector<pid_t> found;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return found;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        const std::string id = entry->d_name;
        if (id == "." || id == "..") {
            continue;
        }
        std::string comm = test_support::read_file("/proc/self/task/" + id + "/comm").value_or("");
        if (!comm.empty() && comm.back() == '\n') {
            comm.pop_back();
        }
        if (comm == name) {
            found.push_back(static_cast<pid_t>(std::stoi(id)));
        }
    }
    ::closedir(tasks);
    return found;
}

std::atomic<int> g_signals_handled{0};

void count_signal(int) {
    g_signals_handled.fetch_add(1);
}

// Whether `signal` waits, undelivered, on `thread` (bit n-1 of its pending set stands for signal n).
bool signal_pending_on(pid_t thread, int signal) {
    const std::string status =
        test_support::read_file("/proc/self/task/" + std::to_string(thread) + "/status").value_or("");
    const auto at = status.find("SigPnd:");
    return at != std::string::npos &&
           (std::stoull(status.substr(at + 7), nullptr, 16) & (std::uint64_t{1} << (signal - 1))) != 0;
}

// The signals a thread blocks, from its status file: bit n-1 stands for signal n.
std::uint64_t blocked_signals(pid_t thread) {
    const std::string status =
        test_support::read_file("/proc/self/task/" + std::to_string(thread) + "/status").value_or("");
    const auto at = status.find("SigBlk:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7), nullptr, 16);
}

// Whether `thread` is inside a futex wait (a lock or condition variable), from its syscall file.
bool waits_on_futex(pid_t thread) {
    const std::string call =
        test_support::read_file("/proc/self/task/" + std::to_string(thread) + "/syscall").value_or("");
    return !call.empty() && std::isdigit(static_cast<unsigned char>(call.front())) != 0 &&
           std::stol(call) == SYS_futex;
}

HostKeyIdentity identity_of_file(const std::string& public_key_path) {
    ssh_key key = nullptr;
    EXPECT_EQ(ssh_pki_import_pubkey_file(public_key_path.c_str(), &key), SSH_OK);
    auto identity = identity_of(key);
    ssh_key_free(key);
    return identity.value_or(HostKeyIdentity{});
}

class SshdSession : public ::testing::Test {
  protected:
    void SetUp() override { ::mkdir(m_store_dir.c_str(), 0700); }

    // Starts sshd and makes a client key for it. A server that cannot start fails the test with
    // the reason: a run without a single login must never pass.
    void start(Sshd::Options options = {}, const std::string& key_type = "ed25519",
               const std::string& passphrase = "", const std::string& format = "") {
        m_sshd.reset();
        std::string why_not;
        m_sshd = Sshd::start(m_temp.path(), options, &why_not);
        ASSERT_NE(m_sshd, nullptr) << "sshd could not start: " << why_not;
        m_key = m_temp.file("client_" + key_type + "_" + std::to_string(m_sshd->port()));
        ASSERT_TRUE(test_support::make_ssh_key(m_key, key_type, passphrase, format));
        m_sshd->authorize(m_key + ".pub");
    }

    SshRequest request(SshCredentials credentials) const {
        SshRequest r;
        r.host = kHost;
        r.port = m_sshd->port();
        r.user = test_support::current_user_name();
        r.known_hosts = m_store;
        r.credentials = std::move(credentials);
        return r;
    }
    SshRequest key_request(std::optional<std::string> passphrase = std::nullopt) const {
        return request(KeyFileCredentials{m_key, std::move(passphrase)});
    }

    HostKeyIdentity server_identity() const { return identity_of_file(m_sshd->host_public_key_path()); }

    void trust_server() { ASSERT_TRUE(trust(m_store, kHost, m_sshd->port(), server_identity()).has_value()); }

    SshSession spawn(SshRequest r) {
        auto session = SshSession::spawn(std::move(r));
        EXPECT_TRUE(session.has_value());
        return std::move(*session);
    }

    // Spawns and waits for Connected; the failure message is shown when it does not come.
    std::optional<SshSession> connect(SshRequest r) {
        SshSession session = spawn(std::move(r));
        const auto status = ssh_test::wait_status(session, WorkerStatus::Kind::Connected);
        EXPECT_EQ(status.kind, WorkerStatus::Kind::Connected) << status.message;
        if (status.kind != WorkerStatus::Kind::Connected) {
            return std::nullopt;
        }
        return session;
    }

    TempDir m_temp;
    std::string m_store_dir = m_temp.file("store");
    std::string m_store = m_store_dir + "/known-hosts.json";
    std::unique_ptr<Sshd> m_sshd;
    std::string m_key;
};

TEST_F(SshdSession, FirstContactNeedsTrustThenTrustedLoginRunsAShell) {
    ASSERT_NO_FATAL_FAILURE(start());
    SshSession first = spawn(key_request());
    const auto failed = ssh_test::wait_status(first, WorkerStatus::Kind::Failed);
    const HostKeyCheck expected = HostKeyCheck::needs_trust(server_identity());
    ASSERT_EQ(failed.kind, WorkerStatus::Kind::Failed);
    EXPECT_EQ(failed.message, host_key_check_message(expected, kHost, m_sshd->port()));
    EXPECT_EQ(first.host_key_status(), std::optional<HostKeyCheck>(expected.about(kHost, m_sshd->port())));
    EXPECT_FALSE(test_support::read_file(m_store).has_value()) << "checking never writes the store";
    EXPECT_EQ(m_sshd->log().find("Accepted publickey"), std::string::npos) << "no login before trust";

    trust_server();
    auto session = connect(key_request());
    ASSERT_TRUE(session.has_value());
    EXPECT_FALSE(session->host_key_status().has_value());
    ASSERT_TRUE(
        session->send("printf 'out-%s\\n' $((6*7)); echo \"$TERM\"; stty size; echo err-$((1+1)) >&2\r")
            .has_value());
    EXPECT_TRUE(ssh_test::wait_for(*session, [&] { return ssh_test::screen_contains(*session, "err-2"); }))
        << ssh_test::screen_dump(*session);
    EXPECT_TRUE(ssh_test::screen_contains(*session, "out-42"));
    EXPECT_TRUE(ssh_test::screen_contains(*session, "xterm-256color"));
    EXPECT_TRUE(ssh_test::screen_contains(*session, "24 80"));

    // The shell's exit status and the close that follows end the session normally.
    ASSERT_TRUE(session->send("exit 3\r").has_value());
    EXPECT_TRUE(ssh_test::wait_for(*session,
                                   [&] { return session->status().kind != WorkerStatus::Kind::Connected; }));
    EXPECT_EQ(session->status(), WorkerStatus::ended());
}

// A new window size reaches the terminal at once and the server only once the size has held
// still for the delay; the shell on the server then sees it.
TEST_F(SshdSession, WindowChangeReachesTheServerAfterTheSizeHoldsStill) {
    ASSERT_NO_FATAL_FAILURE(start());
    trust_server();
    SshRequest r = key_request();
    r.cols = 100;
    r.rows = 30;
    auto session = connect(std::move(r));
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->terminal().cols(), 100);
    ASSERT_TRUE(session->send("stty size\r").has_value());
    EXPECT_TRUE(ssh_test::wait_for(*session, [&] { return ssh_test::screen_contains(*session, "30 100"); }))
        << ssh_test::screen_dump(*session);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(session->resize({90, 28}, start).has_value());
    ASSERT_TRUE(session->resize({120, 40}, start + std::chrono::milliseconds(50)).has_value());
    EXPECT_EQ(session->terminal().cols(), 120);
    EXPECT_EQ(session->terminal().rows(), 40);
    EXPECT_FALSE(session->flush_window_change(start + std::chrono::milliseconds(120)))
        << "the second resize moved the plan";
    EXPECT_TRUE(session->flush_window_change(start + std::chrono::milliseconds(150)));
    EXPECT_FALSE(session->window_change_due().has_value());
    EXPECT_FALSE(session->flush_window_change(start + std::chrono::seconds(1))) << "told once";

    ASSERT_TRUE(session->send("clear; stty size\r").has_value());
    EXPECT_TRUE(ssh_test::wait_for(*session, [&] { return ssh_test::screen_contains(*session, "40 120"); }))
        << ssh_test::screen_dump(*session);
}

// The terminal's answers to a program's queries reach the program: the shell asks for the
// device attributes and prints what came back (the typed line holds "DA=${a:2}", only the
// answer holds "DA=?62").
TEST_F(SshdSession, TheProgramGetsTheTerminalsAnswers) {
    ASSERT_NO_FATAL_FAILURE(start());
    trust_server();
    auto session = connect(key_request());
    ASSERT_TRUE(session.has_value());
    ASSERT_TRUE(session->send("bash -c 'printf \"\\033[c\"; read -rs -d c -t 10 a; echo \"DA=${a:2}\"'\r")
                    .has_value());
    EXPECT_TRUE(ssh_test::wait_for(*session, [&] { return ssh_test::screen_contains(*session, "DA=?62"); }))
        << ssh_test::screen_dump(*session);
}

// The worker wakes the window for everything it publishes: the test looks at the session only
// after a wake, so a publication without one would leave the wait to run out.
TEST_F(SshdSession, TheWorkerWakesTheWindowForStatusOutputAcknowledgementsAndTheEnd) {
    ASSERT_NO_FATAL_FAILURE(start());
    trust_server();
    test_support::WakeCounter woken;
    auto spawned = SshSession::spawn(key_request(), SshTiming{}, woken.wake());
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    SshSession& session = *spawned;
    std::optional<support::Receiver<Acknowledgement>> acknowledgement;
    Acknowledgement answer = support::fail("unanswered");
    bool connected = false;
    bool acknowledged = false;
    bool echoed = false;
    bool ended = false;
    const auto observe = [&] {
        session.drain_output();
        connected = connected || session.status() == WorkerStatus::connected();
        if (acknowledgement && !acknowledged) {
            acknowledged = acknowledgement->try_receive(answer) != support::TryReceiveStatus::Empty;
        }
        echoed = echoed || ssh_test::screen_contains(session, "woke-42");
        ended = !session.status().is_live();
    };
    ASSERT_TRUE(woken.wait_for([&] { return connected; }, observe)) << session.status().message;

    auto sent = session.send_acknowledged("echo woke-$((40+2))\r");
    ASSERT_TRUE(sent.has_value());
    acknowledgement = std::move(*sent);
    EXPECT_TRUE(woken.wait_for([&] { return acknowledged; }, observe));
    EXPECT_TRUE(answer.has_value());
    EXPECT_TRUE(woken.wait_for([&] { return echoed; }, observe)) << ssh_test::screen_dump(session);

    ASSERT_TRUE(session.send("exit\r").has_value());
    EXPECT_TRUE(woken.wait_for([&] { return ended; }, observe));
    EXPECT_EQ(session.status(), WorkerStatus::ended());
}

TEST_F(SshdSession, ChangedHostKeyIsBlockedAndStoreStaysUntouched) {
    ASSERT_NO_FATAL_FAILURE(start());
    const HostKeyIdentity pinned = server_identity();
    trust_server();
    const std::string before = test_support::read_file(m_store).value_or("");
    const std::uint16_t port = m_sshd->port();
    std::string why_not;
    ASSERT_TRUE(m_sshd->replace_host_key("rsa", &why_not)) << why_not;
    const HostKeyIdentity received = server_identity();
    ASSERT_NE(pinned, received);

    SshSession session = spawn(key_request());
    const auto status = ssh_test::wait_status(session, WorkerStatus::Kind::Failed);
    ASSERT_EQ(status.kind, WorkerStatus::Kind::Failed);
    EXPECT_EQ(status.message, "SSH host key changed for 127.0.0.1:" + std::to_string(port) + ". Expected " +
                                  pinned.algorithm + " " + pinned.fingerprint + "; received " +
                                  received.algorithm + " " + received.fingerprint + ". Connection blocked.");
    EXPECT_EQ(session.host_key_status(),
              std::optional<HostKeyCheck>(HostKeyCheck::changed(pinned, received).about(kHost, port)));
    EXPECT_EQ(test_support::read_file(m_store).value_or(""), before);
}

TEST_F(SshdSession, UnreadableStoreBlocksTheConnection) {
    ASSERT_NO_FATAL_FAILURE(start());
    test_support::write_file(m_store, "{", 0600);
    SshSession session = spawn(key_request());
    const auto status = ssh_test::wait_status(session, WorkerStatus::Kind::Failed);
    ASSERT_EQ(status.kind, WorkerStatus::Kind::Failed);
    EXPECT_EQ(status.message.rfind("SSH host-key store is unavailable: ", 0), 0u) << status.message;
    ASSERT_TRUE(session.host_key_status().has_value());
    EXPECT_EQ(session.host_key_status()->kind, HostKeyCheck::Kind::StoreUnavailable);
}

TEST_F(SshdSession, EveryKeyTypeAndEncodingLogsIn) {
    struct Case {
        const char* host_type;
        const char* host_algorithm;
        const char* key_type;
        const char* passphrase;
        const char* format;
    };
    static constexpr Case kCases[] = {
        {"ed25519", "ssh-ed25519", "ed25519", "", ""},
        {"ecdsa", "ecdsa-sha2-nistp256", "ecdsa", "", ""},
        {"rsa", "ssh-rsa", "rsa", "", ""},
        {"ed25519", "ssh-ed25519", "ed25519", "open sesame", ""},
        {"ecdsa", "ecdsa-sha2-nistp256", "rsa", "open sesame", "PEM"},
        {"rsa", "ssh-rsa", "ecdsa", "open sesame", "PKCS8"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.host_type) + " host, " + c.key_type + " key " + c.format +
                     (*c.passphrase != '\0' ? " (encrypted)" : ""));
        ASSERT_NO_FATAL_FAILURE(
            start(Sshd::Options{c.host_type, 0, "", "", ""}, c.key_type, c.passphrase, c.format));
        const std::optional<std::string> passphrase =
            *c.passphrase != '\0' ? std::optional<std::string>(c.passphrase) : std::nullopt;
        SshSession first = spawn(key_request(passphrase));
        ASSERT_EQ(ssh_test::wait_status(first, WorkerStatus::Kind::Failed).kind, WorkerStatus::Kind::Failed);
        ASSERT_TRUE(first.host_key_status().has_value());
        EXPECT_EQ(first.host_key_status()->observed.algorithm, c.host_algorithm);
        std::string listing;
        test_support::run_command({"ssh-keygen", "-l", "-E", "sha256", "-f", m_sshd->host_public_key_path()},
                                  &listing);
        EXPECT_NE(listing.find(first.host_key_status()->observed.fingerprint), std::string::npos) << listing;

        trust_server();
        auto session = connect(key_request(passphrase));
        ASSERT_TRUE(session.has_value());
        if (std::string(c.key_type) == "rsa") {
            // RSA signatures use SHA-2; plain "ssh-rsa" (SHA-1) signatures are refused by sshd anyway.
            const std::string log = m_sshd->log();
            EXPECT_TRUE(log.find("rsa-sha2-512") != std::string::npos ||
                        log.find("rsa-sha2-256") != std::string::npos);
        }
    }
}

TEST_F(SshdSession, KeyThatCannotBeDecodedFailsWithoutRevealingThePassphrase) {
    ASSERT_NO_FATAL_FAILURE(start(Sshd::Options{}, "ed25519", "the real one"));
    trust_server();
    struct Case {
        std::optional<std::string> passphrase;
        const char* reason;
    };
    const Case cases[] = {
        {std::nullopt, "the key is encrypted and REMOTE_SSH_KEY_PASSPHRASE is not set"},
        {std::string("a wrong one"), "the passphrase is wrong or the key is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        SshSession session = spawn(key_request(c.passphrase));
        const auto status = ssh_test::wait_status(session, WorkerStatus::Kind::Failed);
        ASSERT_EQ(status.kind, WorkerStatus::Kind::Failed);
        EXPECT_EQ(status.message, "load key " + m_key + ": " + c.reason);
        EXPECT_EQ(status.message.find("one"), std::string::npos);
    }
    SshSession missing = spawn(request(KeyFileCredentials{m_temp.file("absent"), std::nullopt}));
    EXPECT_EQ(ssh_test::wait_status(missing, WorkerStatus::Kind::Failed).message,
              "load key " + m_temp.file("absent") + ": No such file or directory");
}

TEST_F(SshdSession, KeyPathThatIsNoRegularFileFailsWithoutWaiting) {
    ASSERT_NO_FATAL_FAILURE(start());
    trust_server();
    // Nobody ever writes into the FIFO: a worker that opens it for reading waits for ever.
    const std::string fifo = m_temp.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        SshSession session = spawn(request(KeyFileCredentials{path, std::nullopt}));
        ASSERT_TRUE(ssh_test::wait_for(session, [&] { return !session.status().is_live(); }));
        EXPECT_EQ(session.status(), WorkerStatus::failed("load key " + path + ": not a regular file"));
    }
}

TEST_F(SshdSession, PasswordLogin) {
    const std::string password = "pw-" + std::to_string(::getpid());
    ASSERT_NO_FATAL_FAILURE(start(Sshd::Options{"ed25519", 0, password, REMOTE_SSH_PASSWORD_SHIM, ""}));
    trust_server();
    auto session = connect(request(PasswordCredentials{password}));
    ASSERT_TRUE(session.has_value()) << m_sshd->log();
    ASSERT_TRUE(session->send("printf 'pw-%s\\n' ok\r").has_value());
    EXPECT_TRUE(ssh_test::wait_for(*session, [&] { return ssh_test::screen_contains(*session, "pw-ok"); }));

    SshSession refused = spawn(request(PasswordCredentials{"not-" + password}));
    const auto status = ssh_test::wait_status(refused, WorkerStatus::Kind::Failed);
    EXPECT_EQ(status, WorkerStatus::failed("Authentication failed"));
    EXPECT_EQ(m_sshd->log().find(password), std::string::npos);

    // Both workers are let go and finish before the test does, so neither is still freeing its
    // connection when the process exits and the leak check looks.
    { [[maybe_unused]] const SshSession done = std::move(*session); }
    { [[maybe_unused]] const SshSession done = std::move(refused); }
    EXPECT_TRUE(test_support::wait_until([] { return threads_named("remote-ssh").empty(); }));
}

TEST_F(SshdSession, SignalsSentToTheWorkerThreadLeaveTheSessionRunning) {
    ASSERT_NO_FATAL_FAILURE(start());
    trust_server();
    // The worker starts with this thread's signal mask; whoever launched the tests may have
    // blocked the signal, which would hide the fault this test looks for.
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    sigset_t previous_mask;
    ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &usr2, &previous_mask), 0);
    auto session = connect(key_request());
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ASSERT_TRUE(session.has_value());
    // A handler without SA_RESTART, so a signal that reaches the worker interrupts its poll. It
    // stays installed: a signal still pending on some worker thread must never kill the tests.
    struct sigaction action {};
    action.sa_handler = &count_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR2, &action, nullptr), 0);
    const auto workers = threads_named("remote-ssh");
    ASSERT_FALSE(workers.empty());
    for (const pid_t worker : workers) {
        // Asynchronous signals are the process's business, never the worker's.
        const std::uint64_t blocked = blocked_signals(worker);
        for (const int signal : {SIGUSR2, SIGTERM, SIGINT, SIGCHLD}) {
            EXPECT_NE(blocked & (std::uint64_t{1} << (signal - 1)), 0u) << "signal " << signal;
        }
    }
    // Each round goes on only once its signal has landed: handled (the fault) or held pending on
    // the worker that blocks it. A worker that has ended meanwhile takes no signal at all.
    const int handled_before = g_signals_handled.load();
    for (int round = 0; round < 5; ++round) {
        for (const pid_t worker : workers) {
            const int handled = g_signals_handled.load();
            if (::syscall(SYS_tgkill, ::getpid(), worker, SIGUSR2) != 0) {
                continue;
            }
            ASSERT_TRUE(test_support::wait_until([&] {
                return g_signals_handled.load() != handled || signal_pending_on(worker, SIGUSR2) ||
                       !test_support::read_file("/proc/self/task/" + std::to_string(worker) + "/status");
            }));
        }
    }
    EXPECT_EQ(g_signals_handled.load(), handled_before) << "a worker thread took the signal";
    ASSERT_TRUE(session->send("echo still-$((20+1))\r").has_value());
    EXPECT_TRUE(ssh_test::wait_for(*session, [&] { return ssh_test::screen_contains(*session, "still-21"); }))
        << ssh_test::screen_dump(*session);
    EXPECT_EQ(session->status(), WorkerStatus::connected());
}

TEST_F(SshdSession, HandleDroppedBeforeTheWorkerStartsNeverLogsIn) {
    ASSERT_NO_FATAL_FAILURE(start());
    trust_server();
    support::Cell<WorkerStatus> status(WorkerStatus::connecting());
    support::Cell<std::optional<HostKeyCheck>> host_key;
    auto [output, output_receiver] = support::make_channel<OutputChunk>(SshSession::kOutputCapacity);
    auto input_receiver = support::make_channel<SshInput>(SshSession::kInputCapacity).second;
    // The handle's input sender is already gone, before the worker could install its wake hook.
    run_ssh_worker(key_request(),
                   WorkerLink{status, host_key, std::move(output), std::move(input_receiver), {}});
    EXPECT_EQ(status.get(), WorkerStatus::failed("the SSH session was closed before it connected"));
    EXPECT_EQ(m_sshd->log().find("Accepted publickey"), std::string::npos) << m_sshd->log();
}

TEST_F(SshdSession, DroppingTheHandleSendsEndOfFileThenDisconnects) {
    ASSERT_NO_FATAL_FAILURE(start());
    trust_server();
    {
        auto session = connect(key_request());
        ASSERT_TRUE(session.has_value());
        ASSERT_TRUE(ssh_test::wait_for(
            *session, [&] { return m_sshd->log().find("session_pty_req") != std::string::npos; }));
    }
    ASSERT_TRUE(test_support::wait_until([&] {
        return m_sshd->log().find("Received disconnect") != std::string::npos;
    })) << m_sshd->log();
    const std::string log = m_sshd->log();
    const auto eof = log.find("rcvd eof");
    const auto disconnect = log.find("Received disconnect");
    ASSERT_NE(eof, std::string::npos) << log;
    EXPECT_LT(eof, disconnect);
    EXPECT_NE(log.find(":11:", disconnect), std::string::npos) << "reason 11, by application";
}

TEST_F(SshdSession, AcknowledgedInputIsAnsweredOnceWritten) {
    ASSERT_NO_FATAL_FAILURE(start());
    trust_server();
    auto session = connect(key_request());
    ASSERT_TRUE(session.has_value());
    auto acknowledgement = session->send_acknowledged("echo done-$((40+2))\r");
    ASSERT_TRUE(acknowledgement.has_value());
    Acknowledgement answer = support::fail("unanswered");
    ASSERT_TRUE(test_support::wait_until(
        [&] { return acknowledgement->try_receive(answer) != support::TryReceiveStatus::Empty; }));
    EXPECT_TRUE(answer.has_value());
    EXPECT_TRUE(ssh_test::wait_for(*session, [&] { return ssh_test::screen_contains(*session, "done-42"); }))
        << ssh_test::screen_dump(*session);
}

TEST_F(SshdSession, OutputHeldBackByAFullQueueArrivesWhole) {
    // No newline in the stream, so the PTY passes it through byte for byte.
    constexpr std::uint64_t kStreamBytes = 3'000'000;
    Sshd::Options options;
    options.force_command = "head -c " + std::to_string(kStreamBytes) + " /dev/zero | tr '\\000' x";
    ASSERT_NO_FATAL_FAILURE(start(options));
    trust_server();
    const std::vector<pid_t> earlier_workers = threads_named("remote-ssh");
    SshSession session = spawn(key_request());
    // Nobody drains yet. The status is read without draining, so the output queue fills.
    ASSERT_TRUE(
        test_support::wait_until([&] { return session.status().kind != WorkerStatus::Kind::Connecting; }));
    ASSERT_EQ(session.status(), WorkerStatus::connected());
    std::vector<pid_t> workers = threads_named("remote-ssh");
    std::erase_if(workers,
                  [&](pid_t t) { return std::ranges::find(earlier_workers, t) != earlier_workers.end(); });
    ASSERT_EQ(workers.size(), 1u);
    // The worker must hold back on the full queue, neither dropping chunks nor failing: it is
    // seen parked on the queue, many samples in a row, while the session stays Connected. A
    // worker that drops or fails instead ends the session and ends this wait with it.
    constexpr int kParkedSamples = 20;
    int parked = 0;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            parked = waits_on_futex(workers.front()) ? parked + 1 : 0;
            return parked >= kParkedSamples || session.status() != WorkerStatus::connected();
        },
        std::chrono::seconds(60)))
        << "the worker never waited on the full queue";
    ASSERT_EQ(session.status(), WorkerStatus::connected()) << "the worker gave up on the full queue";
    EXPECT_EQ(session.bytes_drained(), 0u);
    EXPECT_TRUE(ssh_test::wait_for(
        session, [&] { return !session.status().is_live(); }, std::chrono::seconds(120)));
    session.drain_output();
    EXPECT_EQ(session.status(), WorkerStatus::ended());
    // The login may add a few bytes of its own around the command's output; a dropped chunk
    // under a full queue would cost far more than that.
    constexpr std::uint64_t kLoginBytes = 256;
    EXPECT_GE(session.bytes_drained(), kStreamBytes);
    EXPECT_LE(session.bytes_drained(), kStreamBytes + kLoginBytes);
}

} // namespace
} // namespace remote::ssh
