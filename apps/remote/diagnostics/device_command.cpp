// remote-inspect device: opens a device session on the loopback device (or, with --connect, on
// a real device through the encrypted transport), drives the relay the way the launcher does,
// and reports what arrived.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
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
#include "platform/discovery/DeviceDirectory.h"
#include "platform/relay/DeviceAddresses.h"
#include "platform/relay/LinkRelay.h"
#include "platform/relay/LoopbackDevice.h"
#include "platform/relay/RelayPump.h"

namespace remote::inspect {

namespace {

using pemu_ui::relay::DeviceEvent;
using Json = nlohmann::ordered_json;

constexpr const char* kDeviceUsage = "usage: remote-inspect device [--connect ENDPOINT_ID [--address "
                                     "HOST:PORT]] [--seconds N] [--pictures N]\n"
                                     "                             [--png FILE] [--json]\n";
constexpr double kDefaultSeconds = 2.0;
constexpr double kMaxSeconds = 3600.0;
constexpr unsigned long kMaxPictures = 1'000'000;
// How long the loop rests between relay rounds; the launcher's frame pacing plays this part.
constexpr auto kRoundPause = std::chrono::milliseconds(5);
// How long the local network is browsed for the device before the session starts, when no
// address was given and the address file names none: announcements arrive within a moment.
constexpr auto kBrowseLimit = std::chrono::seconds(2);

struct Options {
    double seconds = kDefaultSeconds;
    // When set, the run ends as soon as this many pictures arrived, and `seconds` only
    // limits how long it may take; a loaded machine then takes as long as it needs.
    std::optional<std::size_t> pictures;
    std::optional<std::string> png;
    bool json = false;
    // A real device to reach instead of the loopback device, and where; without an address,
    // the device address settings file says where.
    std::optional<pemu_endpoint::EndpointId> connect;
    std::optional<std::string> address;
};

// A directory that knows the one address given on the command line.
class GivenAddress final : public pemu_ui::discovery::DeviceDirectory {
  public:
    explicit GivenAddress(std::string address) : m_address(std::move(address)) {}
    bool take_update(std::vector<pemu_ui::discovery::DiscoveredDevice>& /*out*/) override { return false; }
    [[nodiscard]] std::optional<std::string>
    address_of(const pemu_endpoint::EndpointId& /*endpoint*/) const override {
        return m_address;
    }
    void set_wake(std::function<void()> /*wake*/) override {}

  private:
    std::string m_address;
};

/// The local network's directory once it had a moment to hear of `endpoint`; not browsed when
/// the address file already says where the device is, since that is tried first anyway.
std::unique_ptr<pemu_ui::discovery::DeviceDirectory> browse_for(const pemu_endpoint::EndpointId& endpoint) {
    if (const auto path = pemu_ui::relay::DeviceAddresses::default_path()) {
        if (auto table = pemu_ui::relay::DeviceAddresses::load(*path); table && table->address_of(endpoint)) {
            return std::make_unique<pemu_ui::discovery::EmptyDirectory>();
        }
    }
    auto directory = pemu_ui::discovery::open_device_directory();
    const auto deadline = std::chrono::steady_clock::now() + kBrowseLimit;
    std::vector<pemu_ui::discovery::DiscoveredDevice> devices;
    while (directory->addresses_of(endpoint).empty() && std::chrono::steady_clock::now() < deadline) {
        static_cast<void>(directory->take_update(devices));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return directory;
}

std::optional<double> parse_seconds(const std::string& text) {
    return parse_seconds_arg(text, kMaxSeconds);
}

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
        } else if (arg == "--connect" && i + 1 < args.size()) {
            auto id = pemu_endpoint::EndpointId::parse(args[++i]);
            if (!id) {
                std::fprintf(stderr, "remote-inspect: --connect: %s\n", id.error().c_str());
                return std::nullopt;
            }
            options.connect = *id;
        } else if (arg == "--address" && i + 1 < args.size()) {
            options.address = args[++i];
        } else {
            std::fprintf(stderr, "remote-inspect: unexpected argument \"%s\"\n", arg.c_str());
            return std::nullopt;
        }
    }
    if (options.address && !options.connect) {
        std::fputs("remote-inspect: --address needs --connect\n", stderr);
        return std::nullopt;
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
    std::optional<std::string> path; ///< how the session reached the device
    Json events = Json::array();
    std::size_t pictures = 0;
    std::optional<device::DecodedFrame> newest;
};

// Runs the session for the given time, or until `pictures` pictures arrived: each round
// pumps the relay into the session and takes the newest picture, as the window does on each
// paint.
Outcome run_session(device::DeviceSession& session, pemu_ui::relay::RequestEndpoint& requests,
                    pemu_ui::relay::RelayBackend& device, double seconds, std::optional<std::size_t> pictures,
                    const pemu_ui::relay::LinkRelay* link) {
    Outcome outcome;
    const auto deliver = [&](DeviceEvent&& event) {
        if (event.session_id == session.session_id()) {
            outcome.events.push_back(describe(event));
        }
        session.apply_event(std::move(event));
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // A session that failed gets no further: the run ends instead of waiting out its time.
    while (std::chrono::steady_clock::now() < deadline && !(pictures && outcome.pictures >= *pictures) &&
           !session.status().is_failed()) {
        pemu_ui::relay::pump_relay(requests, device, deliver);
        if (link != nullptr && !outcome.path) {
            outcome.path = link->path_of(session.session_id());
        }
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
                 {"height", outcome.newest ? Json(outcome.newest->height) : Json(nullptr)},
                 {"path", outcome.path ? Json(*outcome.path) : Json(nullptr)}};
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
    std::unique_ptr<pemu_ui::discovery::DeviceDirectory> directory;
    std::unique_ptr<pemu_ui::relay::RelayBackend> backend;
    pemu_ui::relay::LinkRelay* link_relay = nullptr;
    if (options->connect) {
        pemu_ui::relay::LinkRelay::Options link;
        if (options->address) {
            directory = std::make_unique<GivenAddress>(*options->address);
            link.directory_only = true;
            link.directory_origin = "address";
        } else {
            // The order the window follows: the address file, the local network, the rendezvous.
            directory = browse_for(*options->connect);
        }
        auto relay = std::make_unique<pemu_ui::relay::LinkRelay>(*directory, std::move(link));
        link_relay = relay.get();
        backend = std::move(relay);
    } else {
        backend = std::make_unique<pemu_ui::relay::LoopbackDevice>();
    }
    const auto endpoint = options->connect.value_or(pemu_ui::relay::LoopbackDevice::endpoint());
    device::SessionIdCounter ids;
    auto session = device::DeviceSession::open(endpoint.to_string(), ids, requests);
    if (!session) {
        std::fprintf(stderr, "remote-inspect: %s\n", session.error().c_str());
        return 1;
    }
    const Outcome outcome =
        run_session(*session, requests, *backend, options->seconds, options->pictures, link_relay);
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
