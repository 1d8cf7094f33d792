// remote-inspect vnc HOST PORT [--updates N] [--seconds N] [--png FILE] [--json]
//
// Runs the same VNC session worker as the application (password from REMOTE_VNC_PASSWORD),
// waits for N applied updates (default 1), the given seconds (default 5) or the end of the
// session, then prints the status and the framebuffer size and can write the newest frame as PNG.

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "Commands.h"
#include "NumberArgs.h"
#include "rfb/RfbPng.h"
#include "rfb/VncSession.h"

namespace remote::inspect {

namespace {

// Runs one VNC session for the vnc subcommand: parse_options turns the arguments into VncOptions,
// the session starts from a request built from the environment, and a polling loop keeps the
// newest frame until enough updates arrive, the session stops being live or the time limit passes.
// print_result then reports the status and frame size, and the PNG, if asked for, is written last
// from that same frame.
constexpr const char* kVncUsage =
    "usage: remote-inspect vnc HOST PORT [--updates N] [--seconds N] [--png FILE] [--json]\n";
/// How often the frame slot and status are polled while waiting.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// One day in seconds: 24 × 3600 = 86400.
constexpr unsigned long long kMaxSeconds = 24ull * 3600ull;

struct VncOptions {
    std::string host;
    std::uint16_t port = 0;
    unsigned long long updates = 1;
    unsigned long long seconds = 5;
    std::optional<std::string> png;
    bool json = false;
};

// Every problem, from a missing port to an unknown flag or a flag without its value, yields
// nullopt with no message; the caller prints usage and returns 2.
std::optional<VncOptions> parse_options(const Args& args) {
    if (args.size() < 2) {
        return std::nullopt;
    }
    VncOptions options;
    options.host = args[0];
    const auto port = parse_whole_number<unsigned>(args[1], 1, 65535);
    if (options.host.empty() || !port || *port == 0) {
        return std::nullopt;
    }
    options.port = static_cast<std::uint16_t>(*port);
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& flag = args[i];
        const bool has_value = i + 1 < args.size();
        if (flag == "--json") {
            options.json = true;
        } else if (flag == "--updates" && has_value) {
            // Accepts up to ~0ull; 0 means any frame at all is enough, since a generation is never
            // below 0.
            auto n = parse_whole_number<unsigned long long>(args[++i], 0, ~0ull);
            if (!n) {
                return std::nullopt;
            }
            options.updates = *n;
        } else if (flag == "--seconds" && has_value) {
            auto n = parse_whole_number<unsigned long long>(args[++i], 0, kMaxSeconds);
            if (!n) {
                return std::nullopt;
            }
            options.seconds = *n;
        } else if (flag == "--png" && has_value) {
            options.png = args[++i];
        } else {
            return std::nullopt;
        }
    }
    return options;
}

nlohmann::ordered_json json_or_null(const std::optional<unsigned long long>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A message is printed only for Failed and Unavailable; width, height and generation are null in
// JSON, or "framebuffer: none" in text, when no frame arrived.
void print_result(const VncOptions& options, const support::WorkerStatus& status,
                  const std::optional<rfb::RfbFramebuffer>& frame) {
    const bool has_message = status.kind == support::WorkerStatus::Kind::Failed ||
                             status.kind == support::WorkerStatus::Kind::Unavailable;
    if (options.json) {
        nlohmann::ordered_json out;
        out["status"] = support::worker_status_name(status.kind);
        out["message"] =
            has_message ? nlohmann::ordered_json(status.message) : nlohmann::ordered_json(nullptr);
        out["width"] = json_or_null(frame ? std::optional<unsigned long long>(frame->width()) : std::nullopt);
        out["height"] =
            json_or_null(frame ? std::optional<unsigned long long>(frame->height()) : std::nullopt);
        out["generation"] =
            json_or_null(frame ? std::optional<unsigned long long>(frame->generation()) : std::nullopt);
        std::printf("%s\n", out.dump().c_str());
        return;
    }
    std::printf("status: %s\n", support::worker_status_name(status.kind));
    if (has_message) {
        std::printf("message: %s\n", status.message.c_str());
    }
    if (frame) {
        std::printf("framebuffer: %ux%u\ngeneration: %llu\n", unsigned{frame->width()},
                    unsigned{frame->height()}, static_cast<unsigned long long>(frame->generation()));
    } else {
        std::printf("framebuffer: none\n");
    }
}

} // namespace

int run_vnc_command(const Args& args) {
    const auto options = parse_options(args);
    if (!options) {
        std::fputs(kVncUsage, stderr);
        return 2;
    }
    auto session = rfb::VncSession::start(rfb::VncRequest::from_environment(options->host, options->port));
    if (!session) {
        std::fprintf(stderr, "remote-inspect: %s\n", session.error().c_str());
        return 1;
    }
    std::optional<rfb::RfbFramebuffer> frame;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options->seconds);
    while (true) {
        // The frame is taken before the exit checks, so one that arrived just as the session ended
        // or the deadline passed is still reported.
        if (auto newer = session->take_newer_frame()) {
            frame = std::move(newer);
        }
        // With --updates 3 the loop stops once the held frame's generation reaches 3; a frame at
        // generation 2 keeps it polling.
        const bool enough = frame && frame->generation() >= options->updates;
        if (enough || !session->status().is_live() || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    const support::WorkerStatus status = session->status();
    print_result(*options, status, frame);
    // A timed-out wait without a frame is not a failure by itself; only a status for which
    // is_failed holds, or a requested PNG that has no frame or cannot be written, makes the exit
    // code 1.
    int exit_code = status.is_failed() ? 1 : 0;
    if (options->png) {
        if (!frame) {
            std::fputs("remote-inspect: no frame arrived to write as PNG\n", stderr);
            exit_code = 1;
        } else if (auto written = rfb::write_framebuffer_png(*frame, *options->png); !written) {
            std::fprintf(stderr, "remote-inspect: %s\n", written.error().c_str());
            exit_code = 1;
        }
    }
    return exit_code;
}

} // namespace remote::inspect
