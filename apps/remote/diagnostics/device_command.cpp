// remote-inspect device: opens a device session on the loopback device, drives the relay the
// way the launcher does, and reports what arrived.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "NumberArgs.h"
#include "device/DeviceSession.h"
#include "device/PngFile.h"
#include "platform/relay/LoopbackDevice.h"
#include "platform/relay/RelayPump.h"

namespace remote::inspect {

namespace {

using pemu_ui::relay::DeviceEvent;
using Json = nlohmann::ordered_json;

constexpr const char* kDeviceUsage =
    "usage: remote-inspect device [--seconds N] [--pictures N] [--png FILE] [--json]\n";
constexpr double kDefaultSeconds = 2.0;
constexpr double kMaxSeconds = 3600.0;
constexpr unsigned long kMaxPictures = 1'000'000;
// How long the loop rests between relay rounds; the launcher's frame pacing plays this part.
constexpr auto kRoundPause = std::chrono::milliseconds(5);

struct Options {
    double seconds = kDefaultSeconds;
    // When set, the run ends as soon as this many pictures arrived, and `seconds` only
    // limits how long it may take; a loaded machine then takes as long as it needs.
    std::optional<std::size_t> pictures;
    std::optional<std::string> png;
    bool json = false;
};

std::optional<double> parse_seconds(const std::string& text) { return parse_seconds_arg(text, kMaxSeconds); }

std::optional<std::size_t> parse_pictures(const std::string& text) {
    return parse_whole_number<std::size_t>(text, 1, kMaxPictures);
}

std::optional<Options> parse_options(const Args& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& arg = args[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--seconds" && i + 1 < args.size()) {
            const auto seconds = parse_seconds(args[++i]);
            if (!seconds) {
                std::fputs("remote-inspect: --seconds needs a number above 0 and at most 3600\n", stderr);
                return std::nullopt;
            }
            options.seconds = *seconds;
        } else if (arg == "--pictures" && i + 1 < args.size()) {
            options.pictures = parse_pictures(args[++i]);
            if (!options.pictures) {
                std::fputs("remote-inspect: --pictures needs a whole number from 1 to 1000000\n", stderr);
                return std::nullopt;
            }
        } else if (arg == "--png" && i + 1 < args.size()) {
            options.png = args[++i];
        } else {
            std::fprintf(stderr, "remote-inspect: unexpected argument \"%s\"\n", arg.c_str());
            return std::nullopt;
        }
    }
    return options;
}

Json describe(const DeviceEvent& event) {
    Json out{{"event", pemu_ui::relay::device_event_name(event)}};
    if (const auto* connected = std::get_if<DeviceEvent::Connected>(&event.value)) {
        out["width"] = connected->width;
        out["height"] = connected->height;
    } else if (const auto* frame = std::get_if<DeviceEvent::Frame>(&event.value)) {
        out["bytes"] = frame->bytes.size();
    } else if (const auto* disconnected = std::get_if<DeviceEvent::Disconnected>(&event.value)) {
        out["reason"] = disconnected->reason.text();
    }
    return out;
}

std::string describe_line(const Json& event) {
    std::string line = event["event"].get<std::string>();
    if (event.contains("width")) {
        line += fmt::format(" {}x{}", event["width"].get<unsigned>(), event["height"].get<unsigned>());
    } else if (event.contains("bytes")) {
        line += fmt::format(" {} bytes", event["bytes"].get<std::size_t>());
    } else if (event.contains("reason")) {
        line += ": " + event["reason"].get<std::string>();
    }
    return line;
}

struct Outcome {
    support::WorkerStatus status;
    Json events = Json::array();
    std::size_t pictures = 0;
    std::optional<device::DecodedFrame> newest;
};

// Runs the session for the given time, or until `pictures` pictures arrived: each round
// pumps the relay into the session and takes the newest picture, as the window does on each
// paint.
Outcome run_session(device::DeviceSession& session, pemu_ui::relay::RequestEndpoint& requests,
                    pemu_ui::relay::LoopbackDevice& device, double seconds,
                    std::optional<std::size_t> pictures) {
    Outcome outcome;
    const auto deliver = [&](DeviceEvent&& event) {
        if (event.session_id == session.session_id()) {
            outcome.events.push_back(describe(event));
        }
        session.apply_event(std::move(event));
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline && !(pictures && outcome.pictures >= *pictures)) {
        pemu_ui::relay::pump_relay(requests, device, deliver);
        if (auto picture = session.take_picture()) {
            ++outcome.pictures;
            outcome.newest = std::move(picture);
        }
        std::this_thread::sleep_for(kRoundPause);
    }
    session.close(requests);
    pemu_ui::relay::pump_relay(requests, device, deliver);
    outcome.status = session.status();
    return outcome;
}

void print(const Outcome& outcome, bool json) {
    const auto& status = outcome.status;
    if (json) {
        Json out{{"status", support::worker_status_name(status.kind)},
                 {"message", status.message.empty() ? Json(nullptr) : Json(status.message)},
                 {"events", outcome.events},
                 {"pictures", outcome.pictures},
                 {"width", outcome.newest ? Json(outcome.newest->width) : Json(nullptr)},
                 {"height", outcome.newest ? Json(outcome.newest->height) : Json(nullptr)}};
        std::printf("%s\n", out.dump().c_str());
        return;
    }
    for (const auto& event : outcome.events) {
        std::printf("event %s\n", describe_line(event).c_str());
    }
    std::printf("status: %s%s%s\n", support::worker_status_name(status.kind),
                status.message.empty() ? "" : ": ", status.message.c_str());
    std::printf("pictures: %zu\n", outcome.pictures);
    if (outcome.newest) {
        std::printf("size: %ux%u\n", outcome.newest->width, outcome.newest->height);
    }
}

} // namespace

int run_device_command(const Args& args) {
    const auto options = parse_options(args);
    if (!options) {
        std::fputs(kDeviceUsage, stderr);
        return 2;
    }
    pemu_ui::relay::RequestEndpoint requests;
    pemu_ui::relay::LoopbackDevice device;
    device::SessionIdCounter ids;
    auto session =
        device::DeviceSession::open(pemu_ui::relay::LoopbackDevice::endpoint().to_string(), ids, requests);
    if (!session) {
        std::fprintf(stderr, "remote-inspect: %s\n", session.error().c_str());
        return 1;
    }
    const Outcome outcome = run_session(*session, requests, device, options->seconds, options->pictures);
    print(outcome, options->json);
    if (options->png) {
        if (!outcome.newest) {
            std::fputs("remote-inspect: no picture arrived, so none was written\n", stderr);
            return 1;
        }
        if (auto written = device::write_png(*outcome.newest, *options->png); !written) {
            std::fprintf(stderr, "remote-inspect: %s\n", written.error().c_str());
            return 1;
        }
    }
    const std::size_t wanted = options->pictures.value_or(1);
    return outcome.pictures >= wanted && !outcome.status.is_failed() ? 0 : 1;
}

} // namespace remote::inspect
