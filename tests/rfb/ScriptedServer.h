#pragma once

// A scripted RFB server for the tests: listens on 127.0.0.1 on a port the system picks, accepts
// one connection and runs a script against it on its own thread. Every read has a bounded wait,
// so a script whose client misbehaves fails instead of hanging the test.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rfb_test {

using Bytes = std::vector<std::uint8_t>;

/// The server's end of one accepted connection.
class ServerPeer {
  public:
    explicit ServerPeer(int fd) : m_fd(fd) {}
    ~ServerPeer();
    ServerPeer(const ServerPeer&) = delete;
    ServerPeer& operator=(const ServerPeer&) = delete;

    void send(const Bytes& bytes);
    void send(std::string_view text);
    void send_u8(std::uint8_t v);
    void send_u16(std::uint16_t v);
    void send_u32(std::uint32_t v);
    /// Exactly n bytes, or nothing when the client closed or `limit` passed first.
    std::optional<Bytes> read(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
    /// True when the client closes its side within `limit` (reads and drops anything else).
    bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(10));
    /// Sends `bytes` one at a time, `gap` apart, for a client that must never see a whole
    /// message at once. True when the client closed its side before the last byte went out.
    bool trickle_until_closed(const Bytes& bytes, std::chrono::milliseconds gap);
    /// Ends the server's side of the stream (the client reads end of stream after everything
    /// sent) and waits for the client to close, so nothing unread turns the close into a reset.
    bool finish(std::chrono::milliseconds limit = std::chrono::seconds(20));
    /// Closes the connection now.
    void close();

  private:
    int m_fd = -1;
};

/// What a standard handshake should look like from the server's side.
struct HandshakePlan {
    std::string version = "RFB 003.008\n";
    std::uint16_t width = 64;
    std::uint16_t height = 48;
};

/// Runs a version 3.8, security None handshake and reads the setup messages and the first
/// update request. Returns false (with a gtest failure) when the client deviates.
bool serve_handshake(ServerPeer& peer, const HandshakePlan& plan = {});

/// Reads the client's SetPixelFormat and SetEncodings (whose length follows its count) and
/// returns their bytes, or nothing when the client sent less within the time allowed.
std::optional<Bytes> read_setup(ServerPeer& peer, std::chrono::milliseconds limit = std::chrono::seconds(10));

/// ServerInit for the given size with a short name.
Bytes server_init(std::uint16_t width, std::uint16_t height, std::string_view name = "scripted");

class ScriptedServer {
  public:
    explicit ScriptedServer(std::function<void(ServerPeer&)> script);
    /// Waits for the script to finish (it ends by itself: every wait is bounded).
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    /// Waits for the script to end.
    void join();

  private:
    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

Bytes be16(std::uint16_t v);
Bytes be32(std::uint32_t v);
Bytes concat(std::initializer_list<Bytes> parts);

} // namespace rfb_test
