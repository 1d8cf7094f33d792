// The device host's picture path at 1920 by 1080: from a change on a real Xvfb display to the
// decoded picture (damage seen, screen copied, encoded, decoded), median and 95th percentile
// over 200 changes; and the encoded bytes per second for a still and for a busy screen.
// Goal: median below 50 ms, and under 1 Mbit/s while the screen is still.
// The transport's encryption on loopback adds little next to these and is not included.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include "host/ScreenCapture.h"
#include "host/StreamEncoder.h"
#include "platform/callstream/H264Decoder.h"

namespace {

using remote::host::ScreenCapture;
using remote::host::StreamEncoder;
using Clock = std::chrono::steady_clock;

constexpr int kChanges = 200;

/// Xvfb on the first free display, 1920x1080x24, ended with the benchmark.
struct Server {
    pid_t pid = -1;
    std::string display;

    Server() {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1920x1080x24",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string text;
        pollfd entry{fds[0], POLLIN, 0};
        while (text.find('\n') == std::string::npos && ::poll(&entry, 1, 30000) > 0) {
            char c = 0;
            const ssize_t got = ::read(fds[0], &c, 1);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            text.push_back(c);
        }
        if (text.find('\n') != std::string::npos) {
            // Appended rather than `":" + ...`, which GCC 12 at -O3 reports as an overlapping copy.
            std::string name(1, ':');
            display = std::move(name.append(std::to_string(std::atoi(text.c_str()))));
        }
        ::close(fds[0]);
    }
    ~Server() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

void fill(Display* display, unsigned long rgb, int x, int y, int w, int h) {
    GC gc = DefaultGC(display, DefaultScreen(display));
    XSetForeground(display, gc, rgb);
    XFillRectangle(display, DefaultRootWindow(display), gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFlush(display);
}

struct Rig {
    Server server;
    Display* painter = nullptr;
    std::optional<ScreenCapture> capture;
    StreamEncoder encoder;
    std::optional<pemu_callstream::decoder::H264Decoder> decoder;

    bool ready() {
        if (server.display.empty()) {
            return false;
        }
        painter = XOpenDisplay(server.display.c_str());
        auto made = ScreenCapture::create(server.display);
        auto dec = pemu_callstream::decoder::H264Decoder::create();
        if (painter == nullptr || !made || !dec) {
            return false;
        }
        capture.emplace(std::move(*made));
        decoder.emplace(std::move(*dec));
        return true;
    }
    ~Rig() {
        capture.reset();
        if (painter != nullptr) {
            XCloseDisplay(painter);
        }
    }

    /// Waits for damage, then runs the host's and the window's picture path; bytes sent.
    std::size_t one_change(bool changed_expected) {
        if (changed_expected) {
            while (!capture->take_changes()) {
                pollfd entry{capture->connection_fd(), POLLIN, 0};
                ::poll(&entry, 1, capture->has_queued_events() ? 0 : 100);
            }
        }
        auto picture = capture->grab();
        if (!picture) {
            return 0;
        }
        auto unit = encoder.encode(*picture, changed_expected, Clock::now());
        if (!unit || !unit->has_value()) {
            return 0;
        }
        benchmark::DoNotOptimize(decoder->decode(**unit));
        return (*unit)->size();
    }
};

void BM_ChangeToDecodedPicture(benchmark::State& state) {
    Rig rig;
    if (!rig.ready()) {
        state.SkipWithError("Xvfb or the capture did not start");
        return;
    }
    fill(rig.painter, 0x202020, 0, 0, 1920, 1080);
    rig.one_change(true);
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < kChanges; ++i) {
            const auto start = Clock::now();
            fill(rig.painter, (i % 2 != 0) ? 0xc04020 : 0x2040c0, (i * 37) % 1600, (i * 53) % 800, 320, 240);
            rig.one_change(true);
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
}
BENCHMARK(BM_ChangeToDecodedPicture)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Bytes the host sends over `seconds` of screen time, simulated at 30 looks a second.
void bytes_per_second(benchmark::State& state, bool busy) {
    Rig rig;
    if (!rig.ready()) {
        state.SkipWithError("Xvfb or the capture did not start");
        return;
    }
    fill(rig.painter, 0x305070, 0, 0, 1920, 1080);
    rig.one_change(true);
    constexpr int kSeconds = 10;
    constexpr int kLooksPerSecond = 30;
    std::size_t total = 0;
    for (auto _ : state) {
        // Still: time passes without changes, so only the periodic key frames leave. The
        // encoder is handed the moments it would see; no real waiting is needed.
        auto now = Clock::now();
        for (int i = 0; i < kSeconds * kLooksPerSecond; ++i) {
            now += std::chrono::milliseconds(1000 / kLooksPerSecond);
            if (busy) {
                fill(rig.painter, 0x101010U * static_cast<unsigned>(i % 15), (i * 97) % 1500, (i * 31) % 700, 400, 300);
                while (!rig.capture->take_changes()) {
                    pollfd entry{rig.capture->connection_fd(), POLLIN, 0};
                    ::poll(&entry, 1, 100);
                }
            }
            auto picture = rig.capture->grab();
            if (!picture) {
                continue;
            }
            auto unit = rig.encoder.encode(*picture, busy, now);
            if (unit && unit->has_value()) {
                total += (*unit)->size();
            }
        }
    }
    state.counters["bytes_per_s"] = static_cast<double>(total) / kSeconds;
    state.counters["Mbit_per_s"] = static_cast<double>(total) * 8 / kSeconds / 1e6;
}
void BM_StillScreenBytes(benchmark::State& state) { bytes_per_second(state, false); }
void BM_BusyScreenBytes(benchmark::State& state) { bytes_per_second(state, true); }
BENCHMARK(BM_StillScreenBytes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BusyScreenBytes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
