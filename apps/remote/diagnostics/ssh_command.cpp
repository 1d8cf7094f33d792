// remote-inspect ssh: runs one SSH session exactly as the application would (same worker, same
// environment variables, same trust store), then prints its status, the host-key check and
// the terminal screen. Secrets come only from the environment and are never printed.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "NumberArgs.h"
#include "ssh/Credentials.h"
#include "ssh/SshSession.h"
#include "ssh/TrustStore.h"
#include "support/Env.h"

namespace remote::inspect {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kUsage =
    "usage: remote-inspect ssh HOST PORT [--user U] [--public-key] [--send TEXT] [--seconds N] [--json]\n";
/// How long past the worker's own bound on connecting (every address tried, then the
/// handshake) to wait for its outcome; the worker always reports one by then, so this is only a
/// guard against a worker that hangs.
constexpr std::chrono::seconds kOutcomeGrace{10};
constexpr unsigned kMaxSeconds = 3600;
constexpr std::chrono::milliseconds kDrainInterval{10};
/// How long the process waits, after dropping the session, for the worker to send end of file
/// and a disconnect before it exits (which would cut the connection without them).
constexpr std::chrono::seconds kEndingWaitLimit{3};

struct SshOptions {
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> user;
    bool public_key = false;
    std::optional<std::string> send;
    unsigned seconds = 2;
    bool json = false;
};

template <class T> bool parse_number(std::string_view text, T& out, T max) {
    const auto value = parse_whole_number<T>(text, 0, max);
    out = value.value_or(out);
    return value.has_value();
}

bool parse_options(const Args& args, SshOptions& options) {
    if (args.size() < 2 || !parse_number<std::uint16_t>(args[1], options.port, 65535)) {
        std::fputs(kUsage, stderr);
        return false;
    }
    options.host = args[0];
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--public-key") {
            options.public_key = true;
        } else if (arg == "--user" && has_value) {
            options.user = args[++i];
        } else if (arg == "--send" && has_value) {
            options.send = args[++i];
        } else if (arg == "--seconds" && has_value && parse_number<unsigned>(args[i + 1], options.seconds, kMaxSeconds)) {
            ++i;
        } else {
            std::fprintf(stderr, "remote-inspect ssh: bad option \"%s\"\n%s", arg.c_str(), kUsage);
            return false;
        }
    }
    return true;
}

support::Result<ssh::SshRequest> build_request(const SshOptions& options) {
    auto store = ssh::resolve_store_path();
    if (!store) {
        return support::fail("SSH host-key trust is unavailable: " + store.error());
    }
    auto credentials = ssh::resolve_credentials(options.public_key, ssh::default_key_candidates());
    if (!credentials) {
        return support::fail(credentials.error());
    }
    ssh::SshRequest request;
    request.host = options.host;
    request.port = options.port;
    request.user = ssh::login_user(options.user.value_or(""));
    request.known_hosts = *store;
    request.credentials = std::move(*credentials);
    return request;
}

Json identity_json(const ssh::HostKeyIdentity& identity) {
    return Json{{"algorithm", identity.algorithm}, {"fingerprint", identity.fingerprint}};
}

Json host_key_json(const std::optional<ssh::HostKeyCheck>& check) {
    if (!check) {
        return nullptr;
    }
    Json out = {{"check", ssh::host_key_check_name(check->kind)}};
    switch (check->kind) {
    case ssh::HostKeyCheck::Kind::Trusted: break;
    case ssh::HostKeyCheck::Kind::NeedsTrust: out["observed"] = identity_json(check->observed); break;
    case ssh::HostKeyCheck::Kind::Changed:
        out["observed"] = identity_json(check->observed);
        out["expected"] = identity_json(check->expected);
        break;
    case ssh::HostKeyCheck::Kind::StoreUnavailable: out["reason"] = check->reason; break;
    }
    return out;
}

struct Outcome {
    support::WorkerStatus status;
    std::optional<ssh::HostKeyCheck> host_key;
    std::vector<std::string> lines;
};

void print_outcome(const Outcome& outcome, bool json) {
    if (json) {
        const Json out = {
            {"status", support::worker_status_name(outcome.status.kind)},
            {"message", outcome.status.is_failed() ? Json(outcome.status.message) : Json(nullptr)},
            {"host_key", host_key_json(outcome.host_key)},
            {"lines", outcome.lines},
        };
        std::printf("%s\n", out.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        return;
    }
    std::printf("status: %s\n", support::worker_status_name(outcome.status.kind));
    if (outcome.status.is_failed()) {
        std::printf("message: %s\n", outcome.status.message.c_str());
    }
    if (outcome.host_key) {
        const auto& check = *outcome.host_key;
        std::printf("host key: %s", ssh::host_key_check_name(check.kind));
        if (check.kind == ssh::HostKeyCheck::Kind::Changed) {
            std::printf(" expected %s %s;", check.expected.algorithm.c_str(), check.expected.fingerprint.c_str());
        }
        if (check.kind == ssh::HostKeyCheck::Kind::StoreUnavailable) {
            std::printf(" %s\n", check.reason.c_str());
        } else {
            std::printf(" %s %s\n", check.observed.algorithm.c_str(), check.observed.fingerprint.c_str());
        }
    }
    // Blank rows below the last written one say nothing in the readable form.
    std::size_t shown = outcome.lines.size();
    while (shown > 0 && outcome.lines[shown - 1].empty()) {
        --shown;
    }
    if (!outcome.lines.empty()) {
        std::puts("--- terminal ---");
        for (std::size_t i = 0; i < shown; ++i) {
            std::puts(outcome.lines[i].c_str());
        }
    }
}

// The inspector reports what one connection did: a link that drops ends it, as it always has,
// instead of being made again.
ssh::SshTiming inspect_timing() {
    ssh::SshTiming timing;
    timing.reconnect.attempts = 0;
    return timing;
}

Outcome run_session(ssh::SshSession& session, const SshOptions& options) {
    using Clock = std::chrono::steady_clock;
    const auto connect_deadline = Clock::now() + ssh::SshTiming{}.setup_limit() + kOutcomeGrace;
    while (session.status().kind == support::WorkerStatus::Kind::Connecting && Clock::now() < connect_deadline) {
        session.drain_output();
        std::this_thread::sleep_for(kDrainInterval);
    }
    if (options.send && session.status().kind == support::WorkerStatus::Kind::Connected) {
        if (auto sent = session.send(*options.send); !sent) {
            std::fprintf(stderr, "remote-inspect ssh: %s\n", sent.error().c_str());
        }
    }
    const auto drain_deadline = Clock::now() + std::chrono::seconds(options.seconds);
    do {
        session.drain_output();
        std::this_thread::sleep_for(kDrainInterval);
    } while (Clock::now() < drain_deadline && session.status().is_live());
    session.drain_output();
    return {session.status(), session.host_key_status(), session.screen_lines()};
}

} // namespace

int run_ssh_command(const Args& args) {
    SshOptions options;
    if (!parse_options(args, options)) {
        return 2;
    }
    Outcome outcome{support::WorkerStatus::connecting(), std::nullopt, {}};
    auto request = build_request(options);
    if (!request) {
        outcome.status = support::WorkerStatus::failed(request.error());
    } else if (auto session = ssh::SshSession::spawn(std::move(*request), inspect_timing()); !session) {
        outcome.status = support::WorkerStatus::failed(session.error());
    } else {
        outcome = run_session(*session, options);
        const auto status = session->status_cell();
        {
            // Dropping the handle closes the queues; the worker then ends the session by itself.
            const ssh::SshSession dropped = std::move(*session);
        }
        const auto deadline = std::chrono::steady_clock::now() + kEndingWaitLimit;
        while (status.get().is_live() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kDrainInterval);
        }
    }
    print_outcome(outcome, options.json);
    const auto kind = outcome.status.kind;
    return kind == support::WorkerStatus::Kind::Connected || kind == support::WorkerStatus::Kind::Ended ? 0 : 1;
}

} // namespace remote::inspect
