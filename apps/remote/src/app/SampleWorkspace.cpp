/*
 * Builds the fixed workspace that sample mode shows: eight saved connection profiles and four
 * discovered devices. The two Pemu profiles store their endpoint id in the host field, and it is
 * the same id the first two devices carry, so a profile and its device line up. Each profile gets
 * a freshly generated connection id and Balanced picture quality, while every other value is
 * constant.
 */
#include "app/SampleWorkspace.h"

#include <array>

#include "platform/endpoint/EndpointId.h"

namespace remote::app {

using actions::AuthMethod;
using actions::ConnectionKind;
using actions::ConnectionProfile;
using actions::Presence;

namespace {

// Four distinct one-byte-repeated secret keys; their public keys are the sample endpoint ids.
constexpr std::array<std::uint8_t, 4> kSampleKeyBytes = {0x11, 0x22, 0x33, 0x44};

// Fills a 32-byte seed with the one byte kSampleKeyBytes holds at `index` and returns the text
// form of the endpoint id derived from it. The same index therefore always yields the same id.
// `index` must be below 4, because std::array::operator[] does no bounds check.
std::string sample_endpoint(std::size_t index) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(kSampleKeyBytes[index]);
    return pemu_endpoint::EndpointId::from_secret_seed(seed).to_string();
}

ConnectionProfile sample(std::string name, ConnectionKind kind, std::string host, std::uint16_t port,
                         std::string user, AuthMethod auth, std::string group, bool favorite, Presence presence,
                         std::string last_used) {
    // The values are passed by position, so their order must follow ConnectionProfile's and not
    // this function's parameters: kind comes after user here, though it is the second parameter.
    return ConnectionProfile{actions::ConnectionId::new_v4(), std::move(name), std::move(host), port, std::move(user),
                             kind, auth, std::move(group), favorite, presence, std::move(last_used),
                             actions::PictureQuality::Balanced};
}

} // namespace

SampleWorkspace build_sample_workspace() {
    // Computed once and reused below so that the Pemu profiles and their device entries hold
    // byte-identical ids.
    const std::string key_a = sample_endpoint(0);
    const std::string key_b = sample_endpoint(1);
    SampleWorkspace w;
    w.connections = {
        sample("Build Box", ConnectionKind::Ssh, "build.lab.internal", 22, "admin", AuthMethod::PublicKey, "lab",
               true, Presence::Online, "12m ago"),
        sample("Studio Node", ConnectionKind::Pemu, key_a, 0, "", AuthMethod::DeviceIdentity, "Pemu", true,
               Presence::Online, "just now"),
        sample("Office NAS", ConnectionKind::Vnc, "10.0.0.20", 5900, "media", AuthMethod::Password, "home", false,
               Presence::Online, "2h ago"),
        sample("Win Workstation", ConnectionKind::Rdp, "10.0.0.31", 3389, "maria", AuthMethod::Password, "work",
               false, Presence::Offline, "yesterday"),
        sample("Edge Gateway", ConnectionKind::Ssh, "edge.example.com", 2222, "root", AuthMethod::PublicKey, "prod",
               false, Presence::Online, "3d ago"),
        sample("Pi Cluster Head", ConnectionKind::Ssh, "192.168.4.2", 22, "pi", AuthMethod::Password, "lab", false,
               Presence::Offline, "1w ago"),
        sample("Workshop Laptop", ConnectionKind::Pemu, key_b, 0, "", AuthMethod::DeviceIdentity, "Pemu", false,
               Presence::Online, "5h ago"),
        sample("Backup Vault", ConnectionKind::Vnc, "vault.example.net", 5901, "ops", AuthMethod::Password, "prod",
               false, Presence::Unknown, "Never"),
    };
    // The last two devices have no saved profile. Every device leaves `conflicting` at its default
    // of false.
    w.devices = {
        {"Studio Node", key_a, true},
        {"Workshop Laptop", key_b, true},
        {"Living Room TV", sample_endpoint(2), true},
        {"Garage Pi", sample_endpoint(3), false},
    };
    return w;
}

} // namespace remote::app
