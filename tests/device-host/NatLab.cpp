/*
 * Builds five network namespaces for one test run (a public segment, two NAT routers and a machine
 * behind each) by running the ip and nft programs, and deletes them when the lab is destroyed.
 * create picks the names and calls build. build records each namespace in m_made as soon as it
 * exists, so a failure part way through leaves the destructor a list of exactly what to delete.
 * Every command goes through run, which turns a nonzero exit into an error naming the command and
 * its output.
 */
#include "device-host/NatLab.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <random>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "fixtures/TestSupport.h"
#include "support/UniqueFd.h"

namespace device_host_test {

namespace {

/// Interface names are at most 15 bytes; a prefix of 7 leaves room for the role suffix.
std::string unique_prefix() {
    std::random_device device;
    char text[16] = {};
    // The prefix is "rz" and five hex digits from 20 random bits, so 0x3a7f2 gives "rz3a7f2". With
    // a three-letter role suffix a namespace name is 10 bytes, and a link name with its tag and
    // end letter is 9.
    std::snprintf(text, sizeof text, "rz%05x", device() & 0xfffffU);
    return text;
}

} // namespace

support::Result<NatLab> NatLab::create() {
    if (::geteuid() != 0) {
        return support::fail("network namespaces need root");
    }
    NatLab lab;
    auto ip = test_support::find_program("ip");
    auto nft = test_support::find_program("nft");
    if (!ip || !nft) {
        return support::fail("ip (iproute2) and nft (nftables) are needed");
    }
    lab.m_ip = *ip;
    lab.m_nft = *nft;
    lab.m_prefix = unique_prefix();
    lab.m_public = lab.m_prefix + "pub";
    lab.m_host_router = lab.m_prefix + "nah";
    lab.m_host = lab.m_prefix + "hst";
    lab.m_window_router = lab.m_prefix + "naw";
    lab.m_window = lab.m_prefix + "win";
    // If build fails, lab goes out of scope here and its destructor deletes whatever namespaces
    // build had already recorded.
    if (auto built = lab.build(); !built) {
        return support::fail(built.error());
    }
    return lab;
}

NatLab::NatLab(NatLab&& other) noexcept
    : m_ip(std::move(other.m_ip)), m_nft(std::move(other.m_nft)), m_prefix(std::move(other.m_prefix)),
      m_public(std::move(other.m_public)), m_host_router(std::move(other.m_host_router)),
      m_host(std::move(other.m_host)), m_window_router(std::move(other.m_window_router)),
      m_window(std::move(other.m_window)), m_made(std::move(other.m_made)) {
    // A moved-from vector is only left valid, not promised empty. Clearing it means the local in
    // create, once moved into the result, deletes nothing the new lab now owns.
    other.m_made.clear();
}

NatLab::~NatLab() {
    // Namespaces are deleted in reverse order of creation. Deleting a namespace also removes the
    // veth ends and nft tables inside it, and a failed delete is ignored so the rest are still
    // tried.
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
        static_cast<void>(run({m_ip, "netns", "del", *it}));
    }
}

support::Result<void> NatLab::run(const std::vector<std::string>& argv) const {
    std::string output;
    if (test_support::run_command(argv, &output) != 0) {
        std::string line;
        for (const auto& arg : argv) {
            line += arg + " ";
        }
        return support::fail("\"" + line + "\" failed: " + output);
    }
    return {};
}

std::vector<std::string> NatLab::inside(const std::string& ns, const std::vector<std::string>& argv) const {
    std::vector<std::string> out{m_ip, "netns", "exec", ns};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

support::Result<void> NatLab::build() {
    // Each namespace is recorded right after it is added, before lo is brought up, so a failure on
    // the very next step still leaves it for the destructor.
    for (const auto* ns : {&m_public, &m_host_router, &m_host, &m_window_router, &m_window}) {
        if (auto made = run({m_ip, "netns", "add", *ns}); !made) {
            return made;
        }
        m_made.push_back(*ns);
        if (auto up = run({m_ip, "-n", *ns, "link", "set", "lo", "up"}); !up) {
            return up;
        }
    }
    // Links: public ↔ each router ("o"uter side), each router ↔ its machine ("i"nner side).
    struct Side {
        const std::string& router;
        const std::string& machine;
        const char* tag;
        const char* outer_net; // router's outer /24; the public side is .1, the router .2
        const char* inner_net; // private /24; the router is .1, the machine .2
    };
    const Side sides[] = {{m_host_router, m_host, "h", "100.64.1", "10.1.0"},
                          {m_window_router, m_window, "w", "100.64.2", "10.2.0"}};
    std::vector<std::vector<std::string>> steps;
    for (const auto& side : sides) {
        // Link ends are named prefix, side tag, end letter. On the host side, prefix+"hp" sits in
        // the public namespace, "ho" and "hi" in the router, and "hm" in the machine.
        const std::string pub_end = m_prefix + side.tag + "p";
        const std::string out_end = m_prefix + side.tag + "o";
        const std::string in_end = m_prefix + side.tag + "i";
        const std::string dev_end = m_prefix + side.tag + "m";
        const std::string outer = side.outer_net;
        const std::string inner = side.inner_net;
        steps.push_back({m_ip, "link", "add", pub_end, "type", "veth", "peer", "name", out_end});
        steps.push_back({m_ip, "link", "set", pub_end, "netns", m_public});
        steps.push_back({m_ip, "link", "set", out_end, "netns", side.router});
        steps.push_back({m_ip, "link", "add", in_end, "type", "veth", "peer", "name", dev_end});
        steps.push_back({m_ip, "link", "set", in_end, "netns", side.router});
        steps.push_back({m_ip, "link", "set", dev_end, "netns", side.machine});
        steps.push_back({m_ip, "-n", m_public, "addr", "add", outer + ".1/24", "dev", pub_end});
        steps.push_back({m_ip, "-n", m_public, "link", "set", pub_end, "up"});
        steps.push_back({m_ip, "-n", side.router, "addr", "add", outer + ".2/24", "dev", out_end});
        steps.push_back({m_ip, "-n", side.router, "link", "set", out_end, "up"});
        steps.push_back({m_ip, "-n", side.router, "addr", "add", inner + ".1/24", "dev", in_end});
        steps.push_back({m_ip, "-n", side.router, "link", "set", in_end, "up"});
        steps.push_back({m_ip, "-n", side.router, "route", "add", "default", "via", outer + ".1"});
        steps.push_back({m_ip, "-n", side.machine, "addr", "add", inner + ".2/24", "dev", dev_end});
        steps.push_back({m_ip, "-n", side.machine, "link", "set", dev_end, "up"});
        steps.push_back({m_ip, "-n", side.machine, "route", "add", "default", "via", inner + ".1"});
        steps.push_back(inside(side.router, {"sysctl", "-qw", "net.ipv4.ip_forward=1"}));
        // The home router: everything leaving for the public side takes the router's address,
        // and what arrives unasked is dropped in silence (an answer of its own, such as "port
        // unreachable", would be remembered as a connection and change the next mapping's port).
        steps.push_back(
            inside(side.router, {m_nft, "add table ip nat; add chain ip nat post { type nat hook "
                                        "postrouting priority 100; }; add rule ip nat post oifname \"" +
                                            out_end + "\" masquerade"}));
        // The guard chain hooks input, so it drops only new connections addressed to the router
        // itself on its outer link. Packets conntrack matches to an existing connection are not
        // new and still pass.
        steps.push_back(
            inside(side.router, {m_nft, "add table ip guard; add chain ip guard in { type filter hook "
                                        "input priority 0; }; add rule ip guard in iifname \"" +
                                            out_end + "\" ct state new drop"}));
    }
    steps.push_back(inside(m_public, {"sysctl", "-qw", "net.ipv4.ip_forward=1"}));
    // As a /32 on lo, the server address is local to the public namespace, and either router
    // reaches it through its default route.
    steps.push_back({m_ip, "-n", m_public, "addr", "add", std::string(kServerAddress) + "/32", "dev", "lo"});
    for (const auto& step : steps) {
        if (auto done = run(step); !done) {
            return done;
        }
    }
    return {};
}

support::Result<void> NatLab::block_direct_udp() const {
    return run(inside(m_public,
                      {m_nft, "add table inet block; add chain inet block transit { type filter hook forward "
                              "priority 0; }; add rule inet block transit ip saddr 100.64.0.0/16 ip daddr "
                              "100.64.0.0/16 meta l4proto udp drop"}));
}

bool NatLab::connects_from(const std::string& ns, const std::string& address, int port) const {
    bool connected = false;
    // setns moves only the calling thread, so a thread of its own looks from inside.
    std::thread probe([&] {
        // ip netns add keeps each namespace as a file under /var/run/netns, which setns can enter.
        // If the open or setns fails, connected stays false.
        support::UniqueFd space(::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
        if (!space || ::setns(space.get(), CLONE_NEWNET) != 0) {
            return;
        }
        support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
        connected = fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    });
    // Joining before returning keeps connected, captured by reference, alive while the thread
    // writes it.
    probe.join();
    return connected;
}

} // namespace device_host_test
