/*
 * Performs one CopyArea on the root window by speaking the X11 core protocol directly over the
 * display's local socket, with no X library. X11Socket owns the connection and gives reads bounded
 * by a deadline. open_display runs the setup handshake without authorisation and takes the
 * resource-id base and the first screen's root from the reply. copy_requests builds one batch of
 * bytes (CreateGC, CopyArea, GetInputFocus), and x11_copy_area sends it, then reads 32-byte
 * packets until the GetInputFocus reply, an error, a failed read, or 16 packets. The steps must
 * run in this order on one socket, because the setup reply supplies the ids the requests name.
 */
#include "rfb/X11Copy.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace rfb_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

/// The longest wait for any reply of the X server.
constexpr std::chrono::seconds kReplyLimit{20};

// Little-endian reads, matching the 'l' byte order chosen in the setup request; bytes 0x34 0x12
// give 0x1234.
std::uint32_t le16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | (le16(p + 2) << 16);
}

// Appends the low 16 bits, low byte first; higher bits of v are dropped.
void push16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void push32(Bytes& out, std::uint32_t v) {
    push16(out, v & 0xffff);
    push16(out, v >> 16);
}

class X11Socket {
  public:
    // Takes the display number by dropping the first character, so ":1" selects socket X1. A
    // failed socket or connect is only recorded in m_connected, so callers must check connected()
    // before sending.
    explicit X11Socket(const std::string& display) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s",
                      display.substr(1).c_str());
        m_connected =
            m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~X11Socket() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    X11Socket(const X11Socket&) = delete;
    X11Socket& operator=(const X11Socket&) = delete;

    [[nodiscard]] bool connected() const { return m_connected; }

    bool put(const Bytes& bytes) {
        // A short send counts as failure. MSG_NOSIGNAL makes a closed peer return an error instead
        // of raising SIGPIPE.
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    /// Exactly n bytes, or nothing when the server closes, fails, or stays silent past the
    /// limit: a test whose X server hangs must fail, not hang with it.
    std::optional<Bytes> get(std::size_t n) {
        // One deadline covers the whole read, not each chunk, so a server that sends bytes slowly
        // still ends within kReplyLimit.
        const auto deadline = std::chrono::steady_clock::now() + kReplyLimit;
        Bytes out(n);
        std::size_t done = 0;
        while (done < n) {
            // Rounds the remaining time up to whole milliseconds, so a sub-millisecond remainder
            // still polls once. Once nothing is left, ready is set to 0 and the read gives up.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{m_fd, POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&entry, 1, static_cast<int>(left.count())) : 0;
            // A signal that interrupts poll is retried against the same deadline.
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            // 0 means the deadline passed and a negative value means poll failed; both end the
            // read.
            if (ready <= 0) {
                return std::nullopt;
            }
            const ssize_t got = ::recv(m_fd, out.data() + done, n - done, 0);
            // 0 is an orderly close by the server. A partial read is kept, and done advances past
            // it.
            if (got <= 0) {
                return std::nullopt;
            }
            done += static_cast<std::size_t>(got);
        }
        return out;
    }

  private:
    int m_fd;
    bool m_connected = false;
};

// Values from the setup reply: the base for client-chosen resource ids and the root window of the
// first screen.
struct Setup {
    std::uint32_t id_base = 0;
    std::uint32_t root = 0;
};

/// Sends the connection setup without authorisation and reads the first screen's root window.
std::optional<Setup> open_display(X11Socket& x) {
    // Setup request: byte order 'l' (little-endian), protocol 11.0, and zero-length authorisation
    // name and data.
    if (!x.put({'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0})) {
        return std::nullopt;
    }
    const auto head = x.get(8);
    // The first byte of the setup reply is 1 only on success; any other status ends here.
    if (!head || (*head)[0] != 1) {
        return std::nullopt;
    }
    // Bytes 6-7 give the length of the rest of the reply in 4-byte units.
    const auto body = x.get(le16(&(*head)[6]) * 4);
    if (!body || body->size() < 32) {
        return std::nullopt;
    }
    // Vendor string length padded up to a multiple of 4; 13 becomes 16.
    const std::size_t vendor = (le16(&(*body)[16]) + 3u) & ~3u;
    // The first screen follows the 32 fixed bytes, the padded vendor string and one 8-byte entry
    // per pixmap format (their count is at byte 21). Its first 4 bytes are the root window. With a
    // 16-byte vendor and 7 formats, the screen starts at 32+16+56=104.
    const std::size_t screen = 32 + vendor + std::size_t{(*body)[21]} * 8;
    if (body->size() < screen + 4) {
        return std::nullopt;
    }
    // The resource-id base is at offset 4 of the body.
    return Setup{le32(&(*body)[4]), le32(&(*body)[screen])};
}

Bytes copy_requests(const Setup& setup, std::int16_t sx, std::int16_t sy, std::uint16_t w, std::uint16_t h,
                    std::int16_t dx, std::int16_t dy) {
    // The graphics context id is the base with its low bit set.
    const std::uint32_t gc = setup.id_base | 1u;
    Bytes out{55, 0}; // CreateGC with no values
    // Length in 4-byte units: the opcode and length word, the gc id, the drawable, and an empty
    // value mask.
    push16(out, 4);
    push32(out, gc);
    push32(out, setup.root);
    push32(out, 0);
    out.insert(out.end(), {62, 0}); // CopyArea within the root window
    // 7 words: the header, source, destination and gc, then six 16-bit fields packed into three
    // words.
    push16(out, 7);
    push32(out, setup.root);
    push32(out, setup.root);
    push32(out, gc);
    // Wire order is src-x, src-y, dst-x, dst-y, width, height. Signed values go as their 16-bit
    // two's-complement bits, so -3 is sent as 0xfffd.
    for (const auto v : {static_cast<std::uint16_t>(sx), static_cast<std::uint16_t>(sy),
                         static_cast<std::uint16_t>(dx), static_cast<std::uint16_t>(dy), w, h}) {
        push16(out, v);
    }
    out.insert(out.end(), {43, 0, 1, 0}); // GetInputFocus: its reply shows the copy was processed
    return out;
}

} // namespace

// Returns true only when the GetInputFocus reply arrives. The X server handles one client's
// requests in order, so by then the CopyArea has run.
bool x11_copy_area(const std::string& display, std::int16_t sx, std::int16_t sy, std::uint16_t w,
                   std::uint16_t h, std::int16_t dx, std::int16_t dy, std::string* error) {
    X11Socket x(display);
    if (!x.connected()) {
        *error = "cannot connect to display " + display;
        return false;
    }
    const auto setup = open_display(x);
    if (!setup) {
        *error = "the X server refused the connection setup";
        return false;
    }
    if (!x.put(copy_requests(*setup, sx, sy, w, h, dx, dy))) {
        *error = "requests not sent";
        return false;
    }
    // Events (NoExpose, for example) may come before the reply; an error ends the attempt.
    for (int packets = 0; packets < 16; ++packets) {
        // Replies, events and errors are all 32 bytes here (GetInputFocus has no extra data), so
        // each read lands on a packet boundary. Byte 0 is 0 for an error, 1 for a reply, and
        // anything else is an event, which is skipped.
        const auto packet = x.get(32);
        if (!packet || (*packet)[0] == 0) {
            *error = "the X server refused the copy";
            return false;
        }
        if ((*packet)[0] == 1) {
            return true;
        }
    }
    *error = "no reply from the X server";
    return false;
}

} // namespace rfb_test
