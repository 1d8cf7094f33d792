// Streams 128 MiB of printable text (Base64 of random bytes) from a loopback sshd through a PTY:
// once into our worker, drain_output and Terminal::feed, and once through OpenSSH's `ssh -tt` to
// /dev/null. Reports wall-clock throughput and CPU time per megabyte of each, and our ratios.
// Run: ssh_bench [--stream-mib=N] (default 128); --benchmark_enable_random_interleaving=true
// spreads the load of a busy machine evenly over the variants.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include "fixtures/Sshd.h"
#include "fixtures/TestSupport.h"
#include "ssh/HostKeyFingerprint.h"
#include "ssh/SshSession.h"
#include "ssh/TrustStore.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1024 * 1024;

std::size_t g_stream_mib = 128;

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One sshd, one client key, one trusted host key and one data file for the whole run.
struct Stage {
    test_support::TempDir temp;
    std::unique_ptr<test_support::Sshd> sshd;
    std::string key;
    std::string store;
    std::string data;
    std::string error;

    Stage() {
        std::string why;
        sshd = test_support::Sshd::start(temp.path(), {}, &why);
        if (!sshd) {
            error = why;
            return;
        }
        key = temp.file("client");
        test_support::make_ssh_key(key, "ed25519");
        sshd->authorize(key + ".pub");
        ::mkdir(temp.file("store").c_str(), 0700);
        store = temp.file("store/known-hosts.json");
        ssh_key host = nullptr;
        ssh_pki_import_pubkey_file(sshd->host_public_key_path().c_str(), &host);
        auto identity = remote::ssh::identity_of(host);
        ssh_key_free(host);
        if (!identity || !remote::ssh::trust(store, "127.0.0.1", sshd->port(), *identity)) {
            error = "cannot trust the test server";
            return;
        }
        data = temp.file("stream.txt");
        const std::string bytes = std::to_string(g_stream_mib * kMiB);
        const std::string random = std::to_string(g_stream_mib * kMiB * 3 / 4 + kMiB);
        const std::string script = "head -c " + random + " /dev/urandom | base64 -w 76 | head -c " + bytes + " > " + data;
        if (test_support::run_command({"sh", "-c", script}) != 0) {
            error = "cannot make the data file";
        }
    }
};

Stage& stage() {
    static Stage instance;
    return instance;
}

void report(benchmark::State& state, double seconds, double cpu_seconds) {
    const double megabytes = static_cast<double>(g_stream_mib * kMiB) / 1e6;
    state.SetIterationTime(seconds);
    state.counters["MB_per_s"] = megabytes / seconds;
    state.counters["cpu_ms_per_MB"] = cpu_seconds * 1000 / megabytes;
}

// Our side: a login shell runs `cat`; the loop drains the output queue into the terminal once per
// frame, the way the window does at the start of every repaint. The argument is the frame time in
// milliseconds: 16 for a 60 Hz display, 1 for a loop that drains as soon as it can.
void BM_WorkerDrainTerminal(benchmark::State& state) {
    Stage& s = stage();
    const std::chrono::milliseconds frame(state.range(0));
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        remote::ssh::SshRequest request;
        request.host = "127.0.0.1";
        request.port = s.sshd->port();
        request.user = test_support::current_user_name();
        request.known_hosts = s.store;
        request.credentials = remote::ssh::KeyFileCredentials{s.key, std::nullopt};
        auto session = remote::ssh::SshSession::spawn(std::move(request));
        if (!session) {
            state.SkipWithError(session.error().c_str());
            return;
        }
        while (session->status().kind == support::WorkerStatus::Kind::Connecting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!session->send("exec cat " + s.data + "\r")) {
            state.SkipWithError("cannot send the command");
            return;
        }
        const double cpu_start = process_cpu_seconds();
        const auto start = Clock::now();
        while (session->status().is_live()) {
            session->drain_output();
            std::this_thread::sleep_for(frame);
        }
        session->drain_output();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        report(state, seconds, process_cpu_seconds() - cpu_start);
        if (session->status().is_failed()) {
            state.SkipWithError(session->status().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(session->terminal().cursor());
    }
}

// The peer: OpenSSH's client with a PTY, its output thrown away; its CPU time comes from wait4.
void BM_OpenSshClient(benchmark::State& state) {
    Stage& s = stage();
    const auto ssh = test_support::find_program("ssh");
    if (!s.error.empty() || !ssh) {
        state.SkipWithError(s.error.empty() ? "OpenSSH client missing" : s.error.c_str());
        return;
    }
    for (auto _ : state) {
        const std::string port = std::to_string(s.sshd->port());
        std::vector<std::string> argv = {*ssh,
                                         "-tt",
                                         "-q",
                                         "-p",
                                         port,
                                         "-i",
                                         s.key,
                                         "-F",
                                         "/dev/null",
                                         "-o",
                                         "BatchMode=yes",
                                         "-o",
                                         "StrictHostKeyChecking=no",
                                         "-o",
                                         "UserKnownHostsFile=/dev/null",
                                         test_support::current_user_name() + "@127.0.0.1",
                                         "exec cat " + s.data};
        std::vector<char*> args;
        for (auto& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const auto start = Clock::now();
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            state.SkipWithError("cannot start ssh");
            return;
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        report(state, seconds, cpu);
    }
}

BENCHMARK(BM_WorkerDrainTerminal)->Arg(16)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSshClient)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--stream-mib=", 13) == 0) {
            g_stream_mib = std::strtoul(argv[i] + 13, nullptr, 10);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
