// remote-device-host as a real process on a real Xvfb, reached over loopback by this test
// through the platform's own window-side transport, with the pictures really decoded.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <X11/X.h>
#include <X11/keysym.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "device-host/XDisplayProbe.h"
#include "fixtures/TestSupport.h"
#include "fixtures/Xvfb.h"
#include "platform/callstream/H264Decoder.h"
#include "platform/endpoint/Identity.h"
#include "platform/link/ClientConnection.h"
#include "support/UniqueFd.h"

namespace {

using pemu_callstream::decoder::DecodedFrame;
using pemu_callstream::decoder::H264Decoder;
using pemu_endpoint::EndpointId;
using pemu_endpoint::Identity;
using pemu_link::ClientConnection;
namespace host_msg = pemu_link::host;
namespace client_msg = pemu_link::client;
using pemu_ui::relay::DeviceInput;

// Read directly so the environment array for the terminal host can be built before fork, with
// XDG_STATE_HOME replaced.
extern "C" char** environ;

// The limit handed to every wait_until and receive_until in these tests.
constexpr auto kPatience = std::chrono::seconds(60);
/// What the host shows on its terminal when a session starts, and the indicator's name.
constexpr const char* kSharingLine = "sharing this screen with device ";
constexpr const char* kIndicatorName = "remote-device-host: screen shared";
/// The exit status of the keeper of a background host that its terminal stopped.
constexpr int kStoppedByTerminal = 99;
/// The one line the host writes on standard output.
const std::regex kStdoutLine("endpoint ([0-9a-f]{64}) listening (127\\.0\\.0\\.1:[0-9]+)\n");

/// A TCP connection from `source` (a loopback address) to `target` that never sends a byte.
support::UniqueFd silent_connection(const std::string& source, const std::string& target) {
    const auto colon = target.rfind(':');
    support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Binding to a chosen source address before connecting makes the host see the connection as
    // coming from that address; on Linux every 127.x.y.z address is local, and port 0 lets the
    // kernel pick the source port.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
    ::inet_pton(AF_INET, target.substr(0, colon).c_str(), &to.sin_addr);
    // Any failing step yields an empty UniqueFd, which the caller checks; on success nothing is
    // ever written, so the host waits on a handshake that never starts.
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        return {};
    }
    return fd;
}

/// A relay on loopback between a window and the host that passes everything through until
/// `stall`, after which it no longer reads what the host sends: the host sees a window that
/// stopped reading. Its small receive buffer makes the host's sends block soon.
class StallingRelay {
  public:
    // The listener, its port and the stop eventfd are all set up before the thread starts, so
    // address() is valid as soon as the constructor returns. m_target_port is the host's listening
    // port, the local port of the host's socket in /proc/net/tcp.
    explicit StallingRelay(const std::string& target)
        : m_target(target),
          m_target_port(static_cast<std::uint16_t>(std::stoi(target.substr(target.rfind(':') + 1)))) {
        auto listener = test_support::listen_on_loopback();
        if (listener) {
            m_listener = support::UniqueFd(listener->fd);
            m_port = listener->port;
        }
        m_stop = support::UniqueFd(::eventfd(0, EFD_CLOEXEC));
        m_thread = std::thread([this] { run(); });
    }
    // Writing 1 to the eventfd wakes whichever of the thread's two polls it is in, so join
    // returns.
    ~StallingRelay() {
        const std::uint64_t one = 1;
        static_cast<void>(::write(m_stop.get(), &one, sizeof one));
        m_thread.join();
    }
    StallingRelay(const StallingRelay&) = delete;
    StallingRelay& operator=(const StallingRelay&) = delete;

    [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // Takes effect on the relay loop's next pass, within about its 100 ms poll timeout.
    void stall() { m_stalled = true; }
    /// The bytes the host has written towards the relay that the relay has not taken yet
    /// (the host socket's send queue, from /proc/net/tcp); -1 while unknown.
    [[nodiscard]] long host_send_queue() const {
        // m_host_side_port stays 0 until the relay thread has connected to the host, so until then
        // the queue is unknown.
        const int relay_port = m_host_side_port.load();
        if (relay_port == 0) {
            return -1;
        }
        // Read as a stream: files under /proc report no size.
        std::ifstream file("/proc/net/tcp");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        char local[64];
        char remote[64];
        // /proc/net/tcp writes ports as four uppercase hex digits after an address's colon, e.g.
        // port 47600 becomes ":B9F0 "; the leading colon and trailing space confine a match to a
        // port field.
        std::snprintf(local, sizeof local, ":%04X ", static_cast<unsigned>(m_target_port));
        std::snprintf(remote, sizeof remote, ":%04X ", static_cast<unsigned>(relay_port));
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            const std::string line =
                text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? text.size() : end + 1;
            // "sl local_address rem_address st tx_queue:rx_queue ..."
            const auto local_at = line.find(local);
            const auto remote_at = line.find(remote);
            // The host's socket for this connection has the target port as its local address and
            // the relay's port as its remote one. The relay's own socket lists the same two ports
            // the other way round, which the local_at < remote_at test rules out.
            if (local_at != std::string::npos && remote_at != std::string::npos && local_at < remote_at) {
                // Skips past the remote address and the state field; the next 8 hex digits are
                // tx_queue, the bytes queued for sending on the host's socket.
                const auto queue_at = line.find(' ', line.find(' ', remote_at + 1) + 1);
                return std::stol(line.substr(queue_at + 1, 8), nullptr, 16);
            }
        }
        // Also -1 when the connection is not listed yet or has already closed.
        return -1;
    }

  private:
    void run() {
        // Waits for one window to connect, or for the destructor's stop, before doing anything
        // else; only that first window is relayed.
        pollfd wait_accept[2] = {{m_listener.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
        if (::poll(wait_accept, 2, -1) <= 0 || wait_accept[1].revents != 0) {
            return;
        }
        support::UniqueFd window(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        support::UniqueFd host(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Set before connect so the small buffer governs the connection from the start; once the
        // relay stops reading, the host can push little before its sends block.
        const int small = 4096;
        ::setsockopt(host.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        const auto colon = m_target.rfind(':');
        to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(m_target.substr(colon + 1))));
        ::inet_pton(AF_INET, m_target.substr(0, colon).c_str(), &to.sin_addr);
        // A missing window, a failed socket or a failed connect ends the thread quietly, and
        // host_send_queue then keeps reporting -1.
        if (!window || !host ||
            ::connect(host.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            return;
        }
        sockaddr_in mine{};
        socklen_t mine_size = sizeof mine;
        ::getsockname(host.get(), reinterpret_cast<sockaddr*>(&mine), &mine_size);
        // Published only after connect, so host_send_queue looks for the host's side of exactly
        // this connection.
        m_host_side_port = ntohs(mine.sin_port);
        char buffer[16384];
        while (true) {
            // Read afresh on each pass. Once stalled, the host's descriptor becomes -1, which poll
            // ignores, so the host's data is left unread while the window's data still flows to
            // the host.
            const bool stalled = m_stalled.load();
            pollfd fds[3] = {
                {window.get(), POLLIN, 0}, {stalled ? -1 : host.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
            // The 100 ms timeout bounds how long stall() takes to act; a poll error or a stop
            // request ends the thread.
            if (::poll(fds, 3, 100) < 0 || fds[2].revents != 0) {
                return;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) {
                    continue;
                }
                // Index 0 is the window and its data goes to the host, index 1 is the host and its
                // data goes to the window. End of stream, a read error or a send that does not
                // take the whole chunk ends the relay, closing both sockets.
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got <= 0 || ::send(i == 0 ? host.get() : window.get(), buffer,
                                       static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) {
                    return;
                }
            }
        }
    }

    std::string m_target;
    support::UniqueFd m_listener;
    support::UniqueFd m_stop;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stalled{false};
    std::uint16_t m_target_port = 0;
    std::atomic<int> m_host_side_port{0};
    std::thread m_thread;
};

// The colour fill_root paints over the whole screen once a host is up; decoded pictures are
// compared against it.
constexpr std::uint32_t kScreenColour = 0x3070b0;
// Per-channel slack, in 0..255 units, for colour drift through the lossy H.264 round trip.
constexpr int kColourTolerance = 6;

// Samples only the centre pixel, four bytes per pixel with red, green and blue first. For 320 ×
// 240 that is offset (120 × 320 + 160) × 4 = 154240, and kScreenColour matches when those bytes
// lie within 6 of 48, 112 and 176.
bool near_colour(const DecodedFrame& frame, std::uint32_t rgb) {
    const std::uint8_t* p =
        frame.pixels.data() + (std::size_t{frame.height / 2} * frame.width + frame.width / 2) * 4;
    return std::abs(p[0] - static_cast<int>(rgb >> 16 & 0xff)) <= kColourTolerance &&
           std::abs(p[1] - static_cast<int>(rgb >> 8 & 0xff)) <= kColourTolerance &&
           std::abs(p[2] - static_cast<int>(rgb & 0xff)) <= kColourTolerance;
}

/// Keeps changing the whole 320 × 240 screen until destroyed, so the host always has more to send.
class NoisePainter {
  public:
    // m_display and m_painting are declared before m_thread, so both are initialised before the
    // thread first reads them.
    explicit NoisePainter(std::string display)
        : m_display(std::move(display)), m_thread([this] {
              // Uses a new seed on each pass until m_painting is cleared, pausing 20 ms between
              // paints.
              for (std::uint32_t seed = 1; m_painting; ++seed) {
                  device_host_test::paint_noise(m_display, 320, 240, seed);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    // Clearing the flag ends the loop after the current paint and sleep, and join waits for that
    // before the members are destroyed.
    ~NoisePainter() {
        m_painting = false;
        m_thread.join();
    }
    NoisePainter(const NoisePainter&) = delete;
    NoisePainter& operator=(const NoisePainter&) = delete;

  private:
    std::string m_display;
    std::atomic<bool> m_painting{true};
    std::thread m_thread;
};

// Each test gets its own temporary folder, a fresh 320 × 240 Xvfb and a client identity. A host is
// started either by start_host, with its output in a log file, or by start_host_on_terminal, with
// a pseudo-terminal. Its id and address are then taken from its one stdout line.
class HostProcess : public ::testing::Test {
  protected:
    // A failed Xvfb start fails the test here, with the reason the fixture reports.
    void SetUp() override {
        std::string why;
        m_xvfb = test_support::Xvfb::start({320, 240}, &why);
        ASSERT_TRUE(m_xvfb) << why;
    }

    /// Starts the host with `extra` arguments and waits for its one line on standard output.
    void start_host(const std::vector<std::string>& extra) {
        // Always listens on an ephemeral loopback port; the port actually chosen is read back from
        // the host's line.
        std::vector<std::string> argv{REMOTE_DEVICE_HOST_BINARY, "--display", m_xvfb->display(), "--listen",
                                      "127.0.0.1:0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // XDG_STATE_HOME points into the test folder, so the host's stored state never lands in
        // the real home folder.
        m_host = std::make_unique<test_support::ChildProcess>(
            argv, m_dir.file("host.log"),
            std::map<std::string, std::string>{{"XDG_STATE_HOME", m_dir.file("state")}});
        const std::regex line("endpoint ([0-9a-f]{64}) listening (127\\.0\\.0\\.1:[0-9]+)\n");
        std::smatch match;
        // The log is reread on every try, and on timeout the whole log is printed with the
        // failure.
        ASSERT_TRUE(test_support::wait_until(
            [&] {
                m_log = test_support::read_file(m_dir.file("host.log")).value_or("");
                return std::regex_search(m_log, match, line);
            },
            kPatience))
            << m_log;
        // Both captures come from the same match, so the id and the address belong to the one line
        // printed.
        auto id = EndpointId::parse(match[1].str());
        ASSERT_TRUE(id.has_value());
        m_host_id = *id;
        m_address = match[2].str();
        // Painted while the host holds its connections: Xvfb resets the screen when its last
        // client leaves.
        ASSERT_TRUE(device_host_test::fill_root(m_xvfb->display(), kScreenColour));
    }

    // Only hosts started on a terminal are cleaned up here. Killing m_host_pid ends the foreground
    // host itself or, in the background case, the grandchild whose keeper then exits; waitpid
    // reaps the direct child. terminal_host_status sets m_terminal_child to -1 once it is reaped,
    // so this step is skipped then.
    void TearDown() override {
        if (m_terminal_child > 0) {
            ::kill(m_host_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_terminal_child, &status, 0);
        }
    }

    /// Starts the host with its standard input and error on a terminal of its own, standard
    /// output in a file, and waits for its line there. In the foreground the host leads the
    /// terminal's session; in the background a keeper leads it and the host runs in a process
    /// group of its own, as after "remote-device-host &" in a shell.
    void start_host_on_terminal(const std::vector<std::string>& extra, bool background = false) {
        int master = -1;
        int slave = -1;
        termios mode{};
        // cfmakeraw clears echo and line handling; adding ICANON and ISIG back gives
        // line-at-a-time reads and signal keys, so a typed "y\n" arrives as one line.
        cfmakeraw(&mode);
        mode.c_lflag |= ICANON | ISIG; // line input like a user's terminal, without echo
        ASSERT_EQ(::openpty(&master, &slave, nullptr, &mode, nullptr), 0);
        m_terminal = support::UniqueFd(master);
        support::UniqueFd slave_fd(slave);
        // The child reports the host's pid through this pipe, since in the background case the
        // host is a grandchild the test cannot learn about otherwise.
        int pid_pipe[2];
        ASSERT_EQ(::pipe2(pid_pipe, O_CLOEXEC), 0);
        support::UniqueFd pid_read(pid_pipe[0]);
        support::UniqueFd pid_write(pid_pipe[1]);
        support::UniqueFd out(
            ::open(m_dir.file("host.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(out);
        // Arguments and environment are built before fork, because the child must not allocate
        // between fork and exec.
        std::vector<std::string> args{REMOTE_DEVICE_HOST_BINARY, "--display", m_xvfb->display(), "--listen",
                                      "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env_text{"XDG_STATE_HOME=" + m_dir.file("state")};
        // The fixture's XDG_STATE_HOME comes first and any inherited one is dropped; 15 is the
        // length of "XDG_STATE_HOME=".
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string_view(*entry).substr(0, 15) != "XDG_STATE_HOME=") {
                env_text.emplace_back(*entry);
            }
        }
        std::vector<char*> envp;
        for (auto& entry : env_text) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only async-signal-safe calls from here to exec.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::setsid();
            ::ioctl(slave_fd.get(), TIOCSCTTY, 0);
            ::dup2(slave_fd.get(), 0);
            ::dup2(out.get(), 1);
            ::dup2(slave_fd.get(), 2);
            // In the foreground the forked child becomes the host: it leads a new session whose
            // controlling terminal is the pty, so its own process group is the terminal's
            // foreground group.
            if (!background) {
                // The pid is written before execve; the pipe is close-on-exec, so after a
                // successful exec the host holds no copy of its write end.
                const pid_t self = ::getpid();
                static_cast<void>(::write(pid_write.get(), &self, sizeof self));
                ::execve(argv[0], argv.data(), envp.data());
                ::_exit(127);
            }
            // In the background this child stays as keeper and session leader, and the host runs
            // in a new process group that is not the terminal's foreground group. Reading from the
            // terminal or a stop from it would therefore stop the host.
            const pid_t host = ::fork();
            if (host == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::setpgid(0, 0);
                ::execve(argv[0], argv.data(), envp.data());
                ::_exit(127);
            }
            ::setpgid(host, host);
            // The host's group was set from both sides of the fork just before, so it exists
            // whichever process ran first and before the pid is reported.
            static_cast<void>(::write(pid_write.get(), &host, sizeof host));
            int status = 0;
            // Retried until waitpid succeeds, e.g. after an interrupt. WUNTRACED also reports a
            // stop, which the keeper turns into status 99 after killing the host; otherwise it
            // passes on the host's status shell-style, 128 plus the signal for a killed host.
            while (::waitpid(host, &status, WUNTRACED) < 0) {
            }
            if (WIFSTOPPED(status)) {
                ::kill(host, SIGKILL);
                ::waitpid(host, &status, 0);
                ::_exit(kStoppedByTerminal);
            }
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        // Recorded before the read so TearDown can still reap the child if the checks below fail
        // the test.
        m_terminal_child = child;
        // Closing the parent's write end means that if every child copy closes without writing,
        // read returns 0 and the assertion fails instead of hanging.
        pid_write.reset();
        ASSERT_EQ(::read(pid_read.get(), &m_host_pid, sizeof m_host_pid),
                  static_cast<ssize_t>(sizeof m_host_pid));
        std::smatch match;
        // Drains the terminal on each try, so what the host writes on standard error is kept and
        // printed on failure next to the output file.
        ASSERT_TRUE(test_support::wait_until(
            [&] {
                drain_terminal();
                m_log = test_support::read_file(m_dir.file("host.out")).value_or("");
                return std::regex_search(m_log, match, kStdoutLine);
            },
            kPatience))
            << m_log << m_seen_on_terminal;
        m_host_id = *EndpointId::parse(match[1].str());
        m_address = match[2].str();
        // Painted after the host is up, for the same reason as in start_host.
        ASSERT_TRUE(device_host_test::fill_root(m_xvfb->display(), kScreenColour));
    }

    /// Reads what the host wrote on its terminal so far.
    void drain_terminal() {
        // A zero timeout reads only what is already waiting and returns as soon as the terminal
        // has nothing more.
        pollfd entry{m_terminal.get(), POLLIN, 0};
        char buffer[1024];
        while (::poll(&entry, 1, 0) > 0) {
            const ssize_t got = ::read(m_terminal.get(), buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            m_seen_on_terminal.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Matches against all terminal output seen so far, so text that arrived split across several
    // reads is still found.
    bool terminal_shows(const std::string& text) {
        return test_support::wait_until(
            [&] {
                drain_terminal();
                return m_seen_on_terminal.find(text) != std::string::npos;
            },
            kPatience);
    }

    // Writing to the pty master is what the host reads as typed input; with ICANON set it receives
    // a line only after the newline.
    void type(const std::string& text) {
        ASSERT_EQ(::write(m_terminal.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    /// Whether the terminal host's process has exited (or its keeper saw it stopped); its status then.
    std::optional<int> terminal_host_status() {
        // With WNOHANG this returns nothing while the direct child still runs. In the background
        // case that child is the keeper, whose status repeats the host's or is 99 when the
        // terminal stopped the host.
        int status = 0;
        if (m_terminal_child <= 0 || ::waitpid(m_terminal_child, &status, WNOHANG) != m_terminal_child) {
            return std::nullopt;
        }
        // Once reaped, the pid is forgotten so TearDown neither signals nor waits for it again.
        m_terminal_child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    tl::expected<std::unique_ptr<ClientConnection>, pemu_link::ConnectFailure>
    connect(const EndpointId& expected) {
        return connect_as(m_client, expected, m_address);
    }

    static tl::expected<std::unique_ptr<ClientConnection>, pemu_link::ConnectFailure>
    connect_as(const Identity& who, const EndpointId& expected, const std::string& address) {
        // Each connection gets its own StopSignal; EXPECT is used rather than ASSERT because this
        // helper returns a value.
        auto stop = pemu_link::StopSignal::create();
        EXPECT_TRUE(stop.has_value());
        return ClientConnection::connect(who, expected, address, *stop);
    }

    /// Receives until `done` says so about a message or the session ends; the messages seen.
    static std::vector<host_msg::Message>
    receive_until(ClientConnection& connection, const std::function<bool(const host_msg::Message&)>& done) {
        // Stops at the first message `done` accepts, which is then seen.back(), at a falsy result
        // from receive, or after kPatience; a result that holds no message is passed over. Tests
        // check seen.back() to tell a match from an early end.
        std::vector<host_msg::Message> seen;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            auto message = connection.receive(std::chrono::milliseconds(500));
            if (!message) {
                break;
            }
            if (message->has_value()) {
                seen.push_back(**message);
                if (done(seen.back())) {
                    break;
                }
            }
        }
        return seen;
    }

    /// Presses Shift through the session and waits until the display has it down, so a test
    /// can then check that ending the session lets it go.
    ::testing::AssertionResult hold_shift(ClientConnection& connection) {
        // The wait below expects key code 42 to arrive on the display as XK_Shift_L.
        if (!connection.send(client_msg::Input{DeviceInput::key(true, 42)})) {
            return ::testing::AssertionFailure() << "the key press was not sent";
        }
        if (!test_support::wait_until(
                [&] { return device_host_test::key_is_down(m_xvfb->display(), XK_Shift_L); }, kPatience)) {
            return ::testing::AssertionFailure() << "Shift never went down on the display";
        }
        return ::testing::AssertionSuccess();
    }

    test_support::TempDir m_dir;
    std::unique_ptr<test_support::Xvfb> m_xvfb;
    std::unique_ptr<test_support::ChildProcess> m_host;
    support::UniqueFd m_terminal;
    std::string m_seen_on_terminal;
    pid_t m_terminal_child = -1;
    // The host process itself; in the background case this is not m_terminal_child but that
    // child's child.
    pid_t m_host_pid = -1;
    Identity m_client = Identity::generate();
    // A random id until a host's line replaces it.
    EndpointId m_host_id = Identity::generate().id();
    std::string m_address;
    std::string m_log;
};

// The peer is on the allow list, so no consent is asked: the test expects Waiting, then Connected
// with the screen size, then frames until one decodes with kScreenColour at its centre.
TEST_F(HostProcess, AllowedPeerSeesTheScreenAndItsClickAndKeyReachTheDisplay) {
    start_host({"--allow", m_client.id().to_string()});
    auto connection = connect(m_host_id);
    ASSERT_TRUE(connection.has_value()) << connection.error().text;
    auto decoder = H264Decoder::create();
    ASSERT_TRUE(decoder.has_value());
    std::optional<DecodedFrame> picture;
    // Every frame is fed to the one decoder in arrival order, since H.264 frames build on earlier
    // ones; a frame that yields no picture leaves the last one in place.
    const auto seen = receive_until(**connection, [&](const host_msg::Message& message) {
        if (const auto* frame = std::get_if<host_msg::Frame>(&message)) {
            if (auto decoded = decoder->decode(frame->bytes)) {
                picture = std::move(decoded);
            }
        }
        return picture && near_colour(*picture, kScreenColour);
    });
    ASSERT_GE(seen.size(), 3U);
    EXPECT_TRUE(std::holds_alternative<host_msg::Waiting>(seen[0]));
    EXPECT_EQ(std::get<host_msg::Connected>(seen[1]), (host_msg::Connected{320, 240}));
    ASSERT_TRUE(picture);
    EXPECT_TRUE(near_colour(*picture, kScreenColour));

    // Motion to 123.6, 45.2 is expected to land at 123, 45, so fractions are dropped rather than
    // rounded; button 272 is pressed and released, and key 42 is left down.
    ASSERT_TRUE((*connection)->send(client_msg::Input{DeviceInput::motion(123.6, 45.2)}));
    ASSERT_TRUE((*connection)->send(client_msg::Input{DeviceInput::press_hint()}));
    ASSERT_TRUE((*connection)->send(client_msg::Input{DeviceInput::button(true, 272)}));
    ASSERT_TRUE((*connection)->send(client_msg::Input{DeviceInput::button(false, 272)}));
    ASSERT_TRUE((*connection)->send(client_msg::Input{DeviceInput::key(true, 42)}));
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            const auto pointer = device_host_test::read_pointer(m_xvfb->display());
            // 0xffe1 is the X keysym for left Shift, the same key hold_shift checks as XK_Shift_L.
            return pointer.x == 123 && pointer.y == 45 &&
                   device_host_test::key_is_down(m_xvfb->display(), 0xffe1);
        },
        kPatience));
    // The peer leaves with Shift held: the host lets go of it.
    ASSERT_TRUE((*connection)->send(client_msg::Close{}));
    EXPECT_TRUE(test_support::wait_until(
        [&] { return !device_host_test::key_is_down(m_xvfb->display(), 0xffe1); }, kPatience));
}

// Both peers are allowed, so the second is turned away only because a session is running.
TEST_F(HostProcess, SecondPeerDuringASessionIsToldTheDeviceIsBusy) {
    const Identity second = Identity::generate();
    start_host({"--allow", m_client.id().to_string(), "--allow", second.id().to_string()});
    auto first = connect(m_host_id);
    ASSERT_TRUE(first.has_value()) << first.error().text;
    const auto streaming = receive_until(**first, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Frame>(message);
    });
    ASSERT_FALSE(streaming.empty());
    ASSERT_TRUE(std::holds_alternative<host_msg::Frame>(streaming.back()));

    // Turned away at once with a reason of its own, while the first session goes on.
    auto stop = pemu_link::StopSignal::create();
    ASSERT_TRUE(stop.has_value());
    auto other = ClientConnection::connect(second, m_host_id, m_address, *stop);
    ASSERT_TRUE(other.has_value()) << other.error().text;
    const auto seen = receive_until(**other, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Disconnected>(message);
    });
    // Exactly one message: the busy peer gets Disconnected at once, with no Waiting before it.
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(std::get<host_msg::Disconnected>(seen[0]),
              (host_msg::Disconnected{host_msg::Disconnected::Reason::Other,
                                      "Device is in a session with another peer"}));
    // A key frame request answered with a frame shows the first session still streams after the
    // second peer was turned away.
    ASSERT_TRUE((*first)->send(client_msg::KeyFrameRequest{}));
    const auto still = receive_until(**first, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Frame>(message);
    });
    ASSERT_FALSE(still.empty());
    EXPECT_TRUE(std::holds_alternative<host_msg::Frame>(still.back()));
}

// Started by start_host with no allow list and no terminal to ask, so the host sends Waiting and
// then refuses.
TEST_F(HostProcess, UnknownPeerWithoutATerminalIsRefusedAndSeesNothing) {
    start_host({});
    auto connection = connect(m_host_id);
    ASSERT_TRUE(connection.has_value()) << connection.error().text;
    const auto seen = receive_until(**connection, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Disconnected>(message);
    });
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_TRUE(std::holds_alternative<host_msg::Waiting>(seen[0]));
    EXPECT_EQ(std::get<host_msg::Disconnected>(seen[1]).reason, host_msg::Disconnected::Reason::Refused);
}

// An id that is not the host's makes ClientConnection::connect itself fail, so no message is ever
// received, let alone a frame.
TEST_F(HostProcess, WrongEndpointIdEndsBeforeAnyPicture) {
    start_host({"--allow", m_client.id().to_string()});
    auto connection = connect(Identity::generate().id());
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().kind, pemu_link::ConnectFailure::Kind::WrongIdentity);
}

// Usage errors exit with 2, --help with 0, and a display the fixture did not start with 1 once the
// arguments are valid.
TEST_F(HostProcess, ExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"--listen", "nowhere"}, 2},
        {{"--frobnicate"}, 2},
        {{"--help"}, 0},
        {{"--display", ":65000", "--listen", "127.0.0.1:0"}, 1},
    };
    for (const auto& c : cases) {
        // The host's state folder is the fixture's, so a host that gets as far as its identity
        // never writes one into the home of whoever runs the tests.
        std::vector<std::string> argv{"/usr/bin/env", "XDG_STATE_HOME=" + m_dir.file("state"),
                                      REMOTE_DEVICE_HOST_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The first argument names the failing case in the message.
        EXPECT_EQ(test_support::run_command(argv), c.status) << c.args[0];
    }
}

TEST_F(HostProcess, StopsWithStatusZeroOnSigterm) {
    start_host({});
    ASSERT_EQ(::kill(m_host->pid(), SIGTERM), 0);
    // WNOWAIT leaves the child for the fixture to reap, so its pid is never reused under it.
    siginfo_t info{};
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            // Cleared before each try because waitid also returns 0 under WNOHANG when the host
            // has not exited yet; only si_pid tells the two cases apart.
            info.si_pid = 0;
            return ::waitid(P_PID, static_cast<id_t>(m_host->pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
                       0 &&
                   info.si_pid == m_host->pid();
        },
        kPatience));
    // CLD_EXITED with status 0 is a normal exit with 0, not death by the signal.
    EXPECT_EQ(info.si_code, CLD_EXITED);
    EXPECT_EQ(info.si_status, 0);
}

TEST_F(HostProcess, SilentConnectionsDoNotDelayAnotherWindow) {
    start_host({"--allow", m_client.id().to_string()});
    // Connections that never send a byte, from this window's address and from another one,
    // more from that other one than may handshake at once.
    std::vector<support::UniqueFd> silent;
    for (const char* source : {"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2",
                               "127.0.0.2", "127.0.0.2"}) {
        // Each connection stays open in the vector until the test ends, so none of them finishes
        // or closes while the window connects.
        silent.push_back(silent_connection(source, m_address));
        ASSERT_TRUE(silent.back()) << source;
    }
    // The window's own handshake limit is shorter than the time the silent ones may take: it
    // gets through only when their handshakes do not stand in its way.
    auto connection = connect(m_host_id);
    ASSERT_TRUE(connection.has_value()) << connection.error().text;
    // Reaching Connected, rather than failing to connect, shows the window's handshake finished
    // within its limit.
    const auto seen = receive_until(**connection, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Connected>(message);
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::holds_alternative<host_msg::Connected>(seen.back()));
}

// The stranger has no allow entry, so the host would need its terminal to ask; from a background
// process group it must refuse without reading the terminal, which would stop it.
TEST_F(HostProcess, BackgroundHostIsNotStoppedByItsTerminalAndRefusesStrangers) {
    start_host_on_terminal({}, true);
    auto connection = connect(m_host_id);
    ASSERT_TRUE(connection.has_value()) << connection.error().text;
    std::optional<host_msg::Disconnected> ended;
    std::optional<int> exited;
    // Each pass records whether the keeper has exited, then waits up to 100 ms for a message; the
    // wait ends on a Disconnected, on the keeper's exit, or when the connection reports its end.
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            exited = terminal_host_status();
            auto message = (*connection)->receive(std::chrono::milliseconds(100));
            if (message && message->has_value()) {
                if (const auto* disconnected = std::get_if<host_msg::Disconnected>(&**message)) {
                    ended = *disconnected;
                }
            }
            return ended.has_value() || exited.has_value() || !message;
        },
        kPatience));
    // An exit here means the host is gone; status 99 is the keeper reporting that the terminal
    // stopped the host.
    ASSERT_FALSE(exited.has_value()) << "the host ended with status " << *exited
                                     << (*exited == kStoppedByTerminal ? ": its terminal stopped it" : "");
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->reason, host_msg::Disconnected::Reason::Refused);
    drain_terminal();
    // The consent question must never have reached the terminal.
    EXPECT_EQ(m_seen_on_terminal.find("Allow device"), std::string::npos) << m_seen_on_terminal;
}

// A stranger's motion, button, key and key frame request, all sent while the consent question is
// on the terminal, must have no effect once the user answers yes.
TEST_F(HostProcess, InputSentBeforeConsentNeverReachesTheScreen) {
    start_host_on_terminal({});
    auto connection = connect(m_host_id);
    ASSERT_TRUE(connection.has_value()) << connection.error().text;
    ASSERT_TRUE(terminal_shows("to see and control this screen?"));
    // The pointer as it was before; the early motion to 201, 151 and button 273 must leave it and
    // its Button3 bit unchanged.
    const auto before = device_host_test::read_pointer(m_xvfb->display());
    ASSERT_TRUE((*connection)->send(client_msg::Input{DeviceInput::motion(201, 151)}));
    ASSERT_TRUE((*connection)->send(client_msg::Input{DeviceInput::button(true, 273)}));
    ASSERT_TRUE((*connection)->send(client_msg::Input{DeviceInput::key(true, 42)}));
    ASSERT_TRUE((*connection)->send(client_msg::KeyFrameRequest{}));
    // Typed only after the early input was sent, so that input reached the host while consent was
    // still pending.
    type("y\n");
    const auto seen = receive_until(**connection, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Connected>(message);
    });
    ASSERT_FALSE(seen.empty());
    ASSERT_TRUE(std::holds_alternative<host_msg::Connected>(seen.back()));
    // Input after consent arrives; the server handles the host's requests in order, so once
    // it shows, the early input would have shown before it.
    ASSERT_TRUE((*connection)->send(client_msg::Input{DeviceInput::key(true, 57)}));
    // Key 57 is expected as XK_space; once space is down, the Shift from the early key 42 must
    // still be up.
    ASSERT_TRUE(test_support::wait_until(
        [&] { return device_host_test::key_is_down(m_xvfb->display(), XK_space); }, kPatience));
    EXPECT_FALSE(device_host_test::key_is_down(m_xvfb->display(), XK_Shift_L));
    const auto after = device_host_test::read_pointer(m_xvfb->display());
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.buttons_mask & Button3Mask, 0U);
}

// Checks the session's visible signs: a terminal line with the peer's grouped id, and an
// override-redirect window named kIndicatorName that is absent before the session and gone after
// it.
TEST_F(HostProcess, SessionIsShownOnTheHostAndItsUserCanEndIt) {
    start_host_on_terminal({"--allow", m_client.id().to_string()});
    EXPECT_FALSE(device_host_test::override_redirect_window_shown(m_xvfb->display(), kIndicatorName));
    auto connection = connect(m_host_id);
    ASSERT_TRUE(connection.has_value()) << connection.error().text;
    const auto seen = receive_until(**connection, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Connected>(message);
    });
    ASSERT_FALSE(seen.empty());
    ASSERT_TRUE(std::holds_alternative<host_msg::Connected>(seen.back()));
    ASSERT_TRUE(terminal_shows(kSharingLine + m_client.id().to_grouped_string()));
    EXPECT_TRUE(test_support::wait_until(
        [&] { return device_host_test::override_redirect_window_shown(m_xvfb->display(), kIndicatorName); },
        kPatience));
    // Shift held now must be released when the host's user ends the session.
    ASSERT_TRUE(hold_shift(**connection));

    // The host's user ends it: the peer is told its control was revoked, and what it held is let go.
    type("q\n");
    const auto end = receive_until(**connection, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Disconnected>(message);
    });
    ASSERT_FALSE(end.empty());
    ASSERT_TRUE(std::holds_alternative<host_msg::Disconnected>(end.back()));
    EXPECT_EQ(std::get<host_msg::Disconnected>(end.back()).reason, host_msg::Disconnected::Reason::Refused);
    EXPECT_TRUE(test_support::wait_until(
        [&] { return !device_host_test::key_is_down(m_xvfb->display(), XK_Shift_L); }, kPatience));
    EXPECT_TRUE(test_support::wait_until(
        [&] { return !device_host_test::override_redirect_window_shown(m_xvfb->display(), kIndicatorName); },
        kPatience));
    // Standard output still holds its one line and nothing else.
    EXPECT_TRUE(std::regex_match(test_support::read_file(m_dir.file("host.out")).value_or(""), kStdoutLine));
}

// The stranger is left waiting on the consent question, shown by its "[N]o" choice; the allowed
// peer then connects and gets Connected while the stranger is dropped with the busy reason.
TEST_F(HostProcess, PinnedPeerTakesTheScreenFromAStrangerWaitingForConsent) {
    const Identity pinned = Identity::generate();
    start_host_on_terminal({"--allow", pinned.id().to_string()});
    auto stranger = connect(m_host_id);
    ASSERT_TRUE(stranger.has_value()) << stranger.error().text;
    ASSERT_TRUE(terminal_shows("[N]o"));

    auto owner = connect_as(pinned, m_host_id, m_address);
    ASSERT_TRUE(owner.has_value()) << owner.error().text;
    // Also stops at Disconnected, so a refused owner fails the check below instead of waiting out
    // kPatience.
    const auto owner_seen = receive_until(**owner, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Connected>(message) ||
               std::holds_alternative<host_msg::Disconnected>(message);
    });
    ASSERT_FALSE(owner_seen.empty());
    EXPECT_TRUE(std::holds_alternative<host_msg::Connected>(owner_seen.back()));
    const auto stranger_seen = receive_until(**stranger, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Disconnected>(message);
    });
    ASSERT_FALSE(stranger_seen.empty());
    EXPECT_EQ(stranger_seen.back(),
              (host_msg::Message{host_msg::Disconnected{host_msg::Disconnected::Reason::Other,
                                                        "Device is in a session with another peer"}}));
}

// Runs a full host and session for each signal; each pass starts a new host on a new terminal, the
// previous one having been reaped by terminal_host_status.
TEST_F(HostProcess, AStopSignalEndsALiveSessionLettingGoOfHeldInput) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        start_host_on_terminal({"--allow", m_client.id().to_string()});
        auto connection = connect(m_host_id);
        ASSERT_TRUE(connection.has_value()) << connection.error().text;
        const auto seen = receive_until(**connection, [](const host_msg::Message& message) {
            return std::holds_alternative<host_msg::Frame>(message);
        });
        ASSERT_FALSE(seen.empty());
        ASSERT_TRUE(hold_shift(**connection));

        // Started in the foreground, so m_host_pid is also the direct child whose status is read
        // below.
        ASSERT_EQ(::kill(m_host_pid, signal), 0);
        const auto end = receive_until(**connection, [](const host_msg::Message& message) {
            return std::holds_alternative<host_msg::Disconnected>(message);
        });
        ASSERT_FALSE(end.empty());
        // A stop signal must end the session with Shutdown and no text, after which the host exits
        // with 0.
        EXPECT_EQ(end.back(),
                  (host_msg::Message{host_msg::Disconnected{host_msg::Disconnected::Reason::Shutdown, {}}}));
        std::optional<int> status;
        ASSERT_TRUE(test_support::wait_until([&] { return (status = terminal_host_status()).has_value(); },
                                             kPatience));
        EXPECT_EQ(*status, 0);
        EXPECT_FALSE(device_host_test::key_is_down(m_xvfb->display(), XK_Shift_L));
    }
}

// The peer connects through a StallingRelay, so it is the relay, not the peer, that stops reading
// from the host.
TEST_F(HostProcess, SigtermEndsASessionWhosePeerStoppedReading) {
    start_host_on_terminal({"--allow", m_client.id().to_string()});
    StallingRelay relay(m_address);
    auto connection = connect_as(m_client, m_host_id, relay.address());
    ASSERT_TRUE(connection.has_value()) << connection.error().text;
    const auto seen = receive_until(**connection, [](const host_msg::Message& message) {
        return std::holds_alternative<host_msg::Frame>(message);
    });
    ASSERT_FALSE(seen.empty());
    ASSERT_TRUE(hold_shift(**connection));

    // The screen keeps changing while the relay stops reading, until the host's sending is
    // stuck: what it queued towards the relay stops growing although there is more to send.
    relay.stall();
    NoisePainter painter(m_xvfb->display());
    long last = -1;
    auto same_since = std::chrono::steady_clock::now();
    // Waits for a positive queue that stays the same for over a second; any change, or a reading
    // of 0 or -1, restarts the clock. E.g. readings 0, 9000, 60000, 60000 count only from the
    // first 60000.
    const bool stuck = test_support::wait_until(
        [&] {
            const long now = relay.host_send_queue();
            if (now != last || now <= 0) {
                last = now;
                same_since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - same_since > std::chrono::seconds(1);
        },
        kPatience);
    ASSERT_TRUE(stuck) << "the host's send queue towards the relay: " << last;

    ASSERT_EQ(::kill(m_host_pid, SIGTERM), 0);
    // A blocked send would otherwise hold the host for its 20 s limit.
    std::optional<int> status;
    // 12 s is well under the 20 s send limit, so an exit in time shows SIGTERM did not wait for
    // the blocked send.
    const bool exited = test_support::wait_until(
        [&] { return (status = terminal_host_status()).has_value(); }, std::chrono::seconds(12));
    ASSERT_TRUE(exited);
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(device_host_test::key_is_down(m_xvfb->display(), XK_Shift_L));
}

} // namespace
