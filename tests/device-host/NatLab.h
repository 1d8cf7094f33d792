#pragma once

// Two private networks, each behind a NAT router of its own (nftables masquerade), and a public
// segment between the routers where the test's servers run: what two homes on the internet look
// like, built from network namespaces and veth pairs for one test and torn down with it.

#include <string>
#include <vector>

#include "support/Result.h"

namespace device_host_test {

class NatLab {
  public:
    /// The servers' address on the public segment, reachable from both private networks.
    static constexpr const char* kServerAddress = "192.0.2.1";

    /// Builds the networks (names unique to this run). Fails, naming the step, when the machine
    /// cannot: not root, no `ip` or `nft`, or a kernel without namespaces or NAT.
    [[nodiscard]] static support::Result<NatLab> create();

    NatLab(NatLab&& other) noexcept;
    NatLab& operator=(NatLab&&) = delete;
    NatLab(const NatLab&) = delete;
    NatLab& operator=(const NatLab&) = delete;
    /// Deletes every namespace it made, and with them their links and rules.
    ~NatLab();

    /// Namespaces: the public segment, and the two machines behind their routers.
    [[nodiscard]] const std::string& public_side() const { return m_public; }
    [[nodiscard]] const std::string& host_side() const { return m_host; }
    [[nodiscard]] const std::string& window_side() const { return m_window; }
    /// The host machine's own (private) address.
    [[nodiscard]] static std::string host_address() { return "10.1.0.2"; }

    /// Drops UDP between the two routers, so the machines can meet only through a relay on the
    /// public segment.
    [[nodiscard]] support::Result<void> block_direct_udp() const;

    /// `argv` run inside namespace `ns` (through `ip netns exec`).
    [[nodiscard]] std::vector<std::string> inside(const std::string& ns,
                                                  const std::vector<std::string>& argv) const;

    /// Whether a TCP connection to `address`:`port` opens from inside `ns`.
    [[nodiscard]] bool connects_from(const std::string& ns, const std::string& address, int port) const;

  private:
    NatLab() = default;
    [[nodiscard]] support::Result<void> run(const std::vector<std::string>& argv) const;
    [[nodiscard]] support::Result<void> build();

    std::string m_ip;
    std::string m_nft;
    std::string m_prefix;
    std::string m_public;
    std::string m_host_router;
    std::string m_host;
    std::string m_window_router;
    std::string m_window;
    std::vector<std::string> m_made;
};

} // namespace device_host_test
