// What the TURN relay adds to a device session's transport: round-trip latency and throughput of
// the reliable ICE stream between two machines on different private networks behind NAT
// routers (network namespaces), once over the direct (reflexive) pair and once through coturn
// with direct UDP blocked. The stream carries the same records in both cases, so the difference
// is what the relay adds to glass-to-picture latency. Needs root.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "fixtures/NatLab.h"
#include "fixtures/TestSupport.h"
#include "platform/network/IceStream.h"

namespace {

using Clock = std::chrono::steady_clock;
using pemu_network::IceStream;
using test_support::NatLab;

// Each round trip carries 64 bytes each way.
constexpr std::size_t kPingBytes = 64;
constexpr int kPings = 400;
// 16 MiB, which is 16777216 bytes or 134217728 bits.
constexpr std::size_t kBulkBytes = 16 * 1024 * 1024;

/// Sends or receives all of `size` bytes on a non-blocking socket; false when it ended.
bool move_all(int fd, std::uint8_t* data, std::size_t size, bool sending) {
    // Counts the bytes moved so far, because a single send or recv may move only part of the rest.
    std::size_t done = 0;
    while (done < size) {
        // Waits for writability when sending and readability when receiving, for up to 30 s. A
        // timeout (poll returns 0) or an error (-1) ends the transfer with false.
        pollfd ready{fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
        if (::poll(&ready, 1, 30000) != 1) {
            return false;
        }
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the bench.
        const ssize_t moved = sending ? ::send(fd, data + done, size - done, MSG_NOSIGNAL)
                                      : ::recv(fd, data + done, size - done, 0);
        // recv returning 0 means the peer closed. EAGAIN or EINTR is retried through poll again.
        if (moved <= 0) {
            if (moved < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(moved);
    }
    return true;
}

/// Two machines behind their NATs with a relay between them, and a connected stream.
struct Rig {
    // Holds the relay's configuration file and its log.
    test_support::TempDir dir;
    // Optional because NatLab::create can fail, and then no lab exists.
    std::optional<NatLab> lab;
    std::unique_ptr<test_support::ChildProcess> relay;
    std::unique_ptr<IceStream> host;
    std::unique_ptr<IceStream> window;
    support::UniqueFd host_socket;
    support::UniqueFd window_socket;
    std::string path;
    std::string failure;

    // `blocked` chooses the relayed case. Errors go into `failure` instead of being thrown, and
    // every caller checks it before use.
    explicit Rig(bool blocked) {
        auto made = NatLab::create();
        if (!made) {
            failure = made.error();
            return;
        }
        lab.emplace(std::move(*made));
        // The credentials bench/bench must match the TurnSettings in connect. Mode 0600 keeps the
        // file readable by its owner only.
        test_support::write_file(dir.file("turnserver.conf"),
                                 NatLab::relay_config(dir.path(), "bench", "bench"), 0600);
        // turnserver runs inside the public side's namespace, with its output sent to
        // turnserver.log.
        relay = std::make_unique<test_support::ChildProcess>(
            lab->inside(lab->public_side(), {test_support::find_program("turnserver").value_or("turnserver"),
                                             "-c", dir.file("turnserver.conf")}),
            dir.file("turnserver.log"));
        // Waits until port 3478 accepts a connection from the public side, meaning the relay is
        // listening.
        if (!test_support::wait_until(
                [&] { return lab->connects_from(lab->public_side(), NatLab::kServerAddress, 3478); })) {
            failure = "the relay did not start";
            return;
        }
        if (blocked) {
            // Direct UDP is blocked before the agents start, so ICE can only succeed over the
            // relay.
            if (auto done = lab->block_direct_udp(); !done) {
                failure = done.error();
                return;
            }
        }
        connect();
    }

    void connect() {
        pemu_network::IceServers servers;
        servers.stun = pemu_network::ServerAddress{NatLab::kServerAddress, 3478};
        servers.turn = pemu_network::TurnSettings{{NatLab::kServerAddress, 3478}, "bench", "bench"};
        // One stop signal is shared by both agents and both connect calls.
        auto stop = pemu_link::StopSignal::create();
        // Each agent is made inside its machine's namespace, so its sockets live there.
        lab->run_inside(lab->host_side(), [&] {
            // The host agent and the window agent differ only in the first argument.
            auto made = IceStream::create(false, servers, **stop);
            if (made) {
                host = std::move(*made);
            }
        });
        lab->run_inside(lab->window_side(), [&] {
            auto made = IceStream::create(true, servers, **stop);
            if (made) {
                window = std::move(*made);
            }
        });
        if (!host || !window) {
            failure = "an ICE agent did not start";
            return;
        }
        // Each connect waits for the other side, so the host's call runs on another thread while
        // the window's runs here.
        auto answering = std::async(std::launch::async,
                                    [&] { return host->connect(window->local_description(), **stop); });
        auto offered = window->connect(host->local_description(), **stop);
        auto answered = answering.get();
        if (!offered || !answered) {
            // If both sides failed, the window's error is the one reported.
            failure = !offered ? offered.error() : answered.error();
            return;
        }
        window_socket = std::move(*offered);
        host_socket = std::move(*answered);
        // The chosen pair's name becomes the benchmark label, which shows whether the direct or
        // the relayed path was used.
        path = pemu_network::path_name(window->path());
    }
};

void round_trips(benchmark::State& state, bool blocked) {
    Rig rig(blocked);
    if (!rig.failure.empty()) {
        state.SkipWithError(rig.failure.c_str());
        return;
    }
    // An echo loop that reads 64 bytes and sends them back. It stops when a transfer fails: once
    // the window end is closed, or after 30 s without data.
    std::thread echo([&] {
        std::vector<std::uint8_t> buffer(kPingBytes);
        while (move_all(rig.host_socket.get(), buffer.data(), buffer.size(), false) &&
               move_all(rig.host_socket.get(), buffer.data(), buffer.size(), true)) {
        }
    });
    std::vector<double> times;
    std::vector<std::uint8_t> ping(kPingBytes, 0x42);
    for (auto _ : state) {
        for (int i = 0; i < kPings; ++i) {
            const auto started = Clock::now();
            // Each round trip sends the ping and then reads the echo back into the same buffer.
            if (!move_all(rig.window_socket.get(), ping.data(), ping.size(), true) ||
                !move_all(rig.window_socket.get(), ping.data(), ping.size(), false)) {
                state.SkipWithError("the stream ended");
                break;
            }
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        }
    }
    ::shutdown(rig.window_socket.get(), SHUT_RDWR);
    // Shutting down and closing the window end before the join lets the echo thread's read fail,
    // so the join does not wait for its 30 s poll limit.
    rig.window_socket.reset();
    rig.window.reset();
    echo.join();
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        // With 400 samples, the median is element 200 and the 95th percentile is element 380 of
        // the sorted list.
        state.counters["median_ms"] = times[times.size() / 2];
        state.counters["p95_ms"] = times[times.size() * 95 / 100];
    }
    state.SetLabel(rig.path);
}

// Measures one-way transfer from the host end to the window end.
void throughput(benchmark::State& state, bool blocked) {
    Rig rig(blocked);
    if (!rig.failure.empty()) {
        state.SkipWithError(rig.failure.c_str());
        return;
    }
    std::vector<std::uint8_t> bulk(kBulkBytes, 0x17);
    double seconds = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> into(kBulkBytes);
        const auto started = Clock::now();
        // The reader must run concurrently, because the sender blocks once the socket buffers
        // fill.
        std::thread reader([&] { move_all(rig.window_socket.get(), into.data(), into.size(), false); });
        const bool sent = move_all(rig.host_socket.get(), bulk.data(), bulk.size(), true);
        reader.join();
        // Keeps only the last iteration's time; with Iterations(1) that is the single run.
        seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (!sent) {
            state.SkipWithError("the stream ended");
        }
    }
    // For example, 16 MiB in 2 s gives 134217728 × 8 / 2 / 1e6, which is about 67.1 Mbit/s.
    state.counters["Mbit_per_s"] = static_cast<double>(kBulkBytes) * 8 / seconds / 1e6;
    state.SetLabel(rig.path);
}

void BM_DirectRoundTrip(benchmark::State& state) {
    round_trips(state, false);
}
void BM_RelayedRoundTrip(benchmark::State& state) {
    round_trips(state, true);
}
void BM_DirectThroughput(benchmark::State& state) {
    throughput(state, false);
}
void BM_RelayedThroughput(benchmark::State& state) {
    throughput(state, true);
}

// Each benchmark builds its own Rig, so namespaces and relay are set up afresh, once per
// benchmark.
BENCHMARK(BM_DirectRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RelayedRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectThroughput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RelayedThroughput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
