// Decoding recorded update streams (bench/rfb/streams, recorded from Xvnc with rfb_record): our
// decoders against libvncclient on the same bytes. Both read from a socket already holding the
// whole stream, as from a server, and start each pass on a fresh connection (fresh zlib
// streams); the time is the decoding thread's CPU time, which a loaded machine disturbs least. Ours also
// publishes a snapshot after every update as the session worker does. Before timing, each
// stream is decoded once by both and the pictures compared, so a fast wrong decoder shows up as
// an error instead of a figure.
//
// Throughput is in pixels of updates applied per second (items) and stream bytes per second.

#include <array>
#include <benchmark/benchmark.h>
#include <cstring>
#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RfbRecording.h"
#include "rfb/RfbConnection.h"
#include "rfb/RfbUpdate.h"

namespace {

using namespace remote::rfb;
using rfb_bench::Recording;

/// A socket pair whose reading end already holds `prefix` and the recording's messages, as if
/// a server had sent them all; filled before timing so only the reading and decoding is timed.
class Feeder {
  public:
    Feeder(const std::vector<std::uint8_t>& prefix, const Recording& recording) {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds) != 0) {
            m_fds[0] = m_fds[1] = -1;
            return;
        }
        // Room for the whole stream in the socket (the forced size needs root, as the bench runs).
        const int room = static_cast<int>(2 * (prefix.size() + recording.messages.size()) + (1 << 20));
        ::setsockopt(m_fds[0], SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room);
        m_filled = send_all(prefix.data(), prefix.size()) &&
                   send_all(recording.messages.data(), recording.messages.size());
        ::shutdown(m_fds[0], SHUT_WR);
    }
    ~Feeder() {
        for (const int fd : m_fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;
    /// False when the socket could not take the whole stream.
    [[nodiscard]] bool filled() const { return m_filled; }
    /// The reader's end; the caller owns it from now on.
    int take_reader() {
        const int fd = m_fds[1];
        m_fds[1] = -1;
        return fd;
    }

  private:
    bool send_all(const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t sent = ::send(m_fds[0], p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent <= 0) {
                return false;
            }
            p += sent;
            n -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    int m_fds[2] = {-1, -1};
    bool m_filled = false;
};

std::optional<Recording> load(const char* name) {
    return rfb_bench::load_recording(std::string(REMOTE_RFB_STREAMS) + "/" + name);
}

/// Our decoders over one pass of the stream in `feeder`; the final picture, or an error.
RfbResult<RfbFramebuffer> decode_ours(Feeder& feeder, const Recording& recording) {
    RfbConnection connection(feeder.take_reader());
    auto fb = RfbFramebuffer::create(recording.width, recording.height);
    RfbFramebuffer published = fb.snapshot();
    RfbDecoderState state;
    for (std::uint32_t i = 0; i < recording.updates; ++i) {
        auto type = read_u8(connection);
        if (!type) {
            return rfb_fail(type.error());
        }
        auto applied = apply_framebuffer_update(connection, fb, kClientPixelFormat, state);
        if (!applied) {
            return rfb_fail(applied.error());
        }
        published = fb.snapshot(); // as the worker publishes each picture
    }
    return fb;
}

/// What a server sends before the recorded messages: version 3.8, security None, ServerInit
/// with the client's own pixel format.
std::vector<std::uint8_t> handshake_prefix(const Recording& r) {
    const auto format = kClientPixelFormat.encode();
    std::array<std::uint8_t, 18 + 4 + format.size() + 9> out{'R',
                                                             'F',
                                                             'B',
                                                             ' ',
                                                             '0',
                                                             '0',
                                                             '3',
                                                             '.',
                                                             '0',
                                                             '0',
                                                             '8',
                                                             '\n',
                                                             1,
                                                             1,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             static_cast<std::uint8_t>(r.width >> 8),
                                                             static_cast<std::uint8_t>(r.width),
                                                             static_cast<std::uint8_t>(r.height >> 8),
                                                             static_cast<std::uint8_t>(r.height)};
    std::copy(format.begin(), format.end(), out.begin() + 22);
    const std::uint8_t name[] = {0, 0, 0, 5, 'b', 'e', 'n', 'c', 'h'};
    std::copy(std::begin(name), std::end(name),
              out.begin() + 22 + static_cast<std::ptrdiff_t>(format.size()));
    return {out.begin(), out.end()};
}

/// libvncclient over one pass of the stream in `feeder` (handshake first); its framebuffer as
/// RGBA, or nothing.
std::optional<std::vector<std::uint8_t>> decode_libvncclient(Feeder& feeder, const Recording& recording,
                                                             bool keep_picture) {
    rfbClient* client = rfbGetClient(8, 3, 4);
    // The pixel format the streams were recorded in: blue, green, red, unused.
    client->format.bitsPerPixel = 32;
    client->format.depth = 24;
    client->format.bigEndian = 0;
    client->format.trueColour = 1;
    client->format.redMax = client->format.greenMax = client->format.blueMax = 255;
    client->format.redShift = 16;
    client->format.greenShift = 8;
    client->format.blueShift = 0;
    client->sock = feeder.take_reader();
    const int fd = client->sock;
    bool ok = InitialiseRFBConnection(client) != 0;
    if (ok) {
        client->width = client->si.framebufferWidth;
        client->height = client->si.framebufferHeight;
        ok = client->MallocFrameBuffer(client) != 0 && SetFormatAndEncodings(client) != 0;
    }
    for (std::uint32_t i = 0; ok && i < recording.updates; ++i) {
        ok = HandleRFBServerMessage(client) != 0;
    }
    std::optional<std::vector<std::uint8_t>> picture;
    if (ok) {
        picture.emplace();
        if (keep_picture) {
            const std::size_t n = std::size_t{recording.width} * recording.height;
            picture->resize(n * 4);
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t* p = client->frameBuffer + i * 4;
                std::uint8_t* q = picture->data() + i * 4;
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
                q[3] = 255;
            }
        }
    }
    client->sock = RFB_INVALID_SOCKET;
    rfbClientCleanup(client);
    ::close(fd);
    return picture;
}

/// Mean squared difference over the colour bytes.
double mean_squared_error(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += i % 4 == 3 ? 0 : d * d;
    }
    return sum / static_cast<double>(a.size() / 4 * 3);
}

/// Decodes the stream once with both and checks that the pictures agree: exactly, or for JPEG
/// (whose decoders may round differently) within 45 dB.
std::string cross_check(const Recording& recording) {
    Feeder for_ours({}, recording);
    Feeder for_theirs(handshake_prefix(recording), recording);
    if (!for_ours.filled() || !for_theirs.filled()) {
        return "the socket could not hold the stream";
    }
    auto ours = decode_ours(for_ours, recording);
    if (!ours) {
        return "ours: " + ours.error().message;
    }
    auto theirs = decode_libvncclient(for_theirs, recording, true);
    if (!theirs) {
        return "libvncclient failed on the stream";
    }
    const auto mine = ours->pixels();
    if (mine.size() != theirs->size()) {
        return "the two decoders disagree on the size";
    }
    // 45 dB: a mean squared error of about 2 (in 0..255 units).
    if (!std::equal(mine.begin(), mine.end(), theirs->begin()) && mean_squared_error(mine, *theirs) > 2.1) {
        return "the two decoders disagree on the picture";
    }
    return {};
}

void report(benchmark::State& state, const Recording& recording) {
    const auto passes = static_cast<std::int64_t>(state.iterations());
    state.SetBytesProcessed(passes * static_cast<std::int64_t>(recording.messages.size()));
    state.SetItemsProcessed(passes * recording.updates * std::int64_t{recording.width} * recording.height);
}

void BM_Ours(benchmark::State& state, const char* file) {
    auto recording = load(file);
    if (!recording) {
        state.SkipWithError("recording missing; see rfb_record");
        return;
    }
    if (const auto problem = cross_check(*recording); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Feeder feeder({}, *recording);
        state.ResumeTiming();
        auto fb = decode_ours(feeder, *recording);
        if (!fb) {
            state.SkipWithError(fb.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(fb->pixels().data());
    }
    report(state, *recording);
}

void BM_Libvncclient(benchmark::State& state, const char* file) {
    auto recording = load(file);
    if (!recording) {
        state.SkipWithError("recording missing; see rfb_record");
        return;
    }
    const auto prefix = handshake_prefix(*recording);
    for (auto _ : state) {
        state.PauseTiming();
        Feeder feeder(prefix, *recording);
        state.ResumeTiming();
        if (!decode_libvncclient(feeder, *recording, false)) {
            state.SkipWithError("libvncclient failed on the stream");
            return;
        }
    }
    report(state, *recording);
}

void quiet_libvncclient() {
    rfbEnableClientLogging = FALSE;
}

const int kQuiet = (quiet_libvncclient(), 0);

} // namespace

BENCHMARK_CAPTURE(BM_Ours, hextile, "hextile.rfb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libvncclient, hextile, "hextile.rfb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, zrle, "zrle.rfb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libvncclient, zrle, "zrle.rfb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, tight, "tight.rfb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libvncclient, tight, "tight.rfb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, tight_jpeg, "tight_jpeg.rfb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libvncclient, tight_jpeg, "tight_jpeg.rfb")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
