// The device session in the window's terms at 1920 by 1080: remote-device-host runs as its own
// process on a real Xvfb, and this process plays the window: the real encrypted transport, the
// window's relay backend (LinkRelay) and the application's decoder pipeline (DeviceSession).
// Measured: from a change painted on the shared display to the decoded picture showing it,
// median and 95th percentile over 200 changes; and the encoded bytes per second that arrive
// for a still and for a busy screen. Goal: median below 50 ms, under 1 Mbit/s while still.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "device/DeviceSession.h"
#include "platform/discovery/DeviceDirectory.h"
#include "platform/endpoint/Identity.h"
#include "platform/relay/LinkRelay.h"
#include "platform/relay/RelayPump.h"

// Last: Xlib's macros (None, KeyPress, ...) would otherwise rewrite names in the headers above.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using pemu_ui::relay::DeviceEvent;

// These sizes must match the Xvfb screen size in start and the picture width that the waits
// accept.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kChanges = 200;
// The limit for each wait on a child's output and for each call to wait_for_picture.
constexpr auto kStartLimit = std::chrono::seconds(60);
// A stricter per-change limit on top of kStartLimit; a change slower than this fails the
// benchmark.
constexpr auto kChangeLimit = std::chrono::seconds(10);
// The pause between pumps, which bounds the timing resolution of each change to roughly this much
// plus one pump.
constexpr auto kPumpPause = std::chrono::microseconds(500);
constexpr int kMeasureSeconds = 10;
// 1000 / 30 is 33 in integer milliseconds, so about 303 paints fit in 10 s.
constexpr int kBusyPaintsPerSecond = 30;

/// A child process whose standard output the bench reads; ended and reaped with the object.
struct Child {
    pid_t pid = -1;
    int out = -1;

    // `argv` is taken by value because execvp needs mutable `char*` pointers into it.
    Child(std::vector<std::string> argv, const std::vector<std::string>& env) {
        int fds[2];
        // O_CLOEXEC keeps the pipe out of any other exec'd children. The dup2 copy onto descriptor
        // 1 does not carry the flag, so the child's standard output survives exec.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            // putenv keeps the pointer rather than a copy; the strings stay valid until exec gives
            // the new program its own environment.
            for (const auto& entry : env) {
                ::putenv(const_cast<char*>(entry.c_str()));
            }
            std::vector<char*> args;
            for (auto& arg : argv) {
                args.push_back(arg.data());
            }
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out = fds[0];
    }
    // Sends SIGTERM and then waits, so the child never stays behind as a zombie.
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) {
            ::close(out);
        }
    }

    /// Reads standard output until `pattern` matches a line; the match's groups.
    std::optional<std::smatch> wait_for(const std::regex& pattern, std::string& text) {
        // `text` belongs to the caller and keeps any bytes read past an earlier match. The pattern
        // is checked before each read, so a line that is already buffered matches at once.
        const auto deadline = Clock::now() + kStartLimit;
        while (Clock::now() < deadline) {
            std::smatch match;
            if (std::regex_search(text, match, pattern)) {
                return match;
            }
            pollfd entry{out, POLLIN, 0};
            // A 1 s poll timeout lets the deadline be checked again even when the child is silent.
            if (::poll(&entry, 1, 1000) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t got = ::read(out, buffer, sizeof buffer);
            // A read of 0 means the child closed its output, usually because it exited.
            if (got <= 0) {
                return std::nullopt;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return std::nullopt;
    }
};

// A directory that discovers nothing and answers every endpoint id with the single address it was
// built with.
class GivenAddress final : public pemu_ui::discovery::DeviceDirectory {
  public:
    explicit GivenAddress(std::string address) : m_address(std::move(address)) {}
    bool take_update(std::vector<pemu_ui::discovery::DiscoveredDevice>&) override { return false; }
    [[nodiscard]] std::optional<std::string> address_of(const pemu_endpoint::EndpointId&) const override {
        return m_address;
    }
    // The wake callback is dropped because this directory never has updates to report.
    void set_wake(std::function<void()>) override {}

  private:
    std::string m_address;
};

// Looks at pixel (x, y), 4 bytes per pixel in rows of `width` pixels, and compares its first three
// bytes with the colour's red, green and blue within 8 each. For example, 0xc04020 gives 192, 64
// and 32.
bool near(const remote::device::DecodedFrame& frame, int x, int y, unsigned long rgb) {
    const std::uint8_t* p = frame.pixels.data() + (static_cast<std::size_t>(y) * frame.width + x) * 4;
    return std::abs(p[0] - static_cast<int>(rgb >> 16 & 0xff)) <= 8 &&
           std::abs(p[1] - static_cast<int>(rgb >> 8 & 0xff)) <= 8 && std::abs(p[2] - static_cast<int>(rgb & 0xff)) <= 8;
}

struct Rig {
    std::string folder;
    std::unique_ptr<Child> xvfb;
    std::unique_ptr<Child> host;
    Display* painter = nullptr;
    std::unique_ptr<GivenAddress> directory;
    std::unique_ptr<pemu_ui::relay::LinkRelay> relay;
    pemu_ui::relay::RequestEndpoint requests;
    remote::device::SessionIdCounter ids;
    std::optional<remote::device::DeviceSession> session;
    // The total payload of frame events that `pump` has seen.
    std::size_t frame_bytes = 0;

    bool start() {
        // The folder becomes the host's XDG_STATE_HOME and is removed in the destructor.
        char temp[] = "/tmp/remote-bench-XXXXXX";
        if (::mkdtemp(temp) == nullptr) {
            return false;
        }
        folder = temp;
        // `-displayfd 1` makes Xvfb write its display number on standard output, which Child reads
        // through the pipe.
        xvfb = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1920x1080x24"},
            std::vector<std::string>{});
        std::string text;
        // For example, the output "1\n" yields the display ":1".
        auto number = xvfb->wait_for(std::regex("([0-9]+)\n"), text);
        if (!number) {
            return false;
        }
        const std::string display = ":" + (*number)[1].str();
        // A fresh identity whose id is passed to the host's `--allow`.
        auto identity = std::make_shared<const pemu_endpoint::Identity>(pemu_endpoint::Identity::generate());
        // Port 0 lets the system choose a port; the host prints the real address on the line
        // matched below.
        host = std::make_unique<Child>(
            std::vector<std::string>{REMOTE_DEVICE_HOST_BINARY, "--display", display, "--listen", "127.0.0.1:0",
                                     "--allow", identity->id().to_string()},
            std::vector<std::string>{"XDG_STATE_HOME=" + folder});
        text.clear();
        // Group 1 is the 64-character hex endpoint id used to open the session, and group 2 is the
        // address given to the directory.
        auto line = host->wait_for(std::regex("endpoint ([0-9a-f]{64}) listening (\\S+)\n"), text);
        painter = XOpenDisplay(display.c_str());
        if (!line || painter == nullptr) {
            return false;
        }
        // A dark full-screen background that the first picture and the later changes are drawn
        // over.
        paint(0x202020, 0, 0, kWidth, kHeight);
        directory = std::make_unique<GivenAddress>((*line)[2].str());
        pemu_ui::relay::LinkRelay::Options options;
        options.identity = identity;
        options.directory_only = true;
        relay = std::make_unique<pemu_ui::relay::LinkRelay>(*directory, std::move(options));
        auto opened = remote::device::DeviceSession::open((*line)[1].str(), ids, requests);
        if (!opened) {
            return false;
        }
        session.emplace(std::move(*opened));
        // start succeeds only once a full-width picture has been decoded, so measurement begins on
        // a running stream.
        return wait_for_picture([](const remote::device::DecodedFrame& f) { return f.width == kWidth; });
    }

    // Closes the session and pumps once so the close request is processed. Then the session goes
    // before the relay, and the host before Xvfb, whose display it uses.
    ~Rig() {
        if (session) {
            session->close(requests);
            pump();
        }
        session.reset();
        relay.reset();
        if (painter != nullptr) {
            XCloseDisplay(painter);
        }
        host.reset();
        xvfb.reset();
        if (!folder.empty()) {
            // Removes the temporary state folder through the shell.
            std::system(("rm -rf " + folder).c_str());
        }
    }

    // Draws on the root window. The flush sends the request at once; without it Xlib would buffer
    // it and the timing would include that delay.
    void paint(unsigned long rgb, int x, int y, int w, int h) {
        GC gc = DefaultGC(painter, DefaultScreen(painter));
        XSetForeground(painter, gc, rgb);
        XFillRectangle(painter, DefaultRootWindow(painter), gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XFlush(painter);
    }

    // Handles the pending requests and events in one pass. Frame bytes are counted before the
    // event is moved into the session.
    void pump() {
        pemu_ui::relay::pump_relay(requests, *relay, [&](DeviceEvent&& event) {
            if (const auto* frame = std::get_if<DeviceEvent::Frame>(&event.value)) {
                frame_bytes += frame->bytes.size();
            }
            session->apply_event(std::move(event));
        });
    }

    /// Pumps as the window's loop does until a picture passes `done`; false past the limit.
    bool wait_for_picture(const std::function<bool(const remote::device::DecodedFrame&)>& done) {
        // Ends early if the session has failed, instead of waiting out the full limit.
        const auto deadline = Clock::now() + kStartLimit;
        while (Clock::now() < deadline && !session->status().is_failed()) {
            pump();
            // Pictures that fail `done` are dropped and pumping continues.
            if (auto picture = session->take_picture(); picture && done(*picture)) {
                return true;
            }
            std::this_thread::sleep_for(kPumpPause);
        }
        return false;
    }
};

void BM_WindowChangeToPicture(benchmark::State& state) {
    Rig rig;
    if (!rig.start()) {
        state.SkipWithError("Xvfb, the device host or the session did not start");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < kChanges; ++i) {
            // Alternates colours. x stays under 1600 and y under 800, so each 320 by 240 rectangle
            // ends by 1919 and 1039, inside the screen. For example, i = 1 gives x 37, y 53 and
            // colour 0xc04020.
            const unsigned long colour = (i % 2 != 0) ? 0xc04020 : 0x2040c0;
            const int x = (i * 37) % 1600;
            const int y = (i * 53) % 800;
            // The clock starts before painting, so the paint and flush are part of the latency.
            const auto start = Clock::now();
            rig.paint(colour, x, y, 320, 240);
            const bool shown = rig.wait_for_picture([&](const remote::device::DecodedFrame& f) {
                // Checks the centre of the rectangle, which only the new paint covers.
                return f.width == kWidth && near(f, x + 160, y + 120, colour);
            });
            if (!shown || Clock::now() - start > kChangeLimit) {
                state.SkipWithError("a change never showed in the decoded picture");
                return;
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::sort(latencies.begin(), latencies.end());
    // With 200 samples, the median is element 100 and the 95th percentile element 190.
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
}
BENCHMARK(BM_WindowChangeToPicture)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Encoded bytes that reach the window per second over a real stretch of time.
void arriving_bytes(benchmark::State& state, bool busy) {
    Rig rig;
    if (!rig.start()) {
        state.SkipWithError("Xvfb, the device host or the session did not start");
        return;
    }
    for (auto _ : state) {
        // Discards the bytes that arrived during start, so only the measured stretch counts.
        rig.frame_bytes = 0;
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(kMeasureSeconds);
        // Paints follow a fixed schedule from `start`. If the loop falls behind, it paints once
        // per pass until it catches up.
        auto next_paint = start;
        int paints = 0;
        while (Clock::now() < end) {
            if (busy && Clock::now() >= next_paint) {
                rig.paint(0x101010UL * static_cast<unsigned long>(paints % 15), (paints * 97) % 1500, (paints * 31) % 700,
                          400, 300);
                ++paints;
                next_paint += std::chrono::milliseconds(1000 / kBusyPaintsPerSecond);
            }
            rig.pump();
            // Pictures are taken and discarded each pass; only the arriving bytes are measured.
            static_cast<void>(rig.session->take_picture());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Divides by the 10 s stretch. For example, 1250000 bytes gives 125000 bytes/s and 1.0 Mbit/s.
    state.counters["bytes_per_s"] = static_cast<double>(rig.frame_bytes) / kMeasureSeconds;
    state.counters["Mbit_per_s"] = static_cast<double>(rig.frame_bytes) * 8 / kMeasureSeconds / 1e6;
}
void BM_WindowStillScreenBytes(benchmark::State& state) { arriving_bytes(state, false); }
void BM_WindowBusyScreenBytes(benchmark::State& state) { arriving_bytes(state, true); }
// Each benchmark runs once with its own Rig, so Xvfb and the host process start afresh for each
// one.
BENCHMARK(BM_WindowStillScreenBytes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowBusyScreenBytes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
