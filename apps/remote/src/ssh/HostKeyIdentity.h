#pragma once

#include <string>

namespace remote::ssh {

/// What is pinned about a server's host key: its algorithm name as SSH writes it
/// ("ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", …) and its SHA-256 fingerprint in the
/// "SHA256:" + unpadded Base64 form. Shared by the trust store, the SSH worker and the
/// actions that trust a key.
struct HostKeyIdentity {
    std::string algorithm;
    std::string fingerprint;
    friend bool operator==(const HostKeyIdentity&, const HostKeyIdentity&) = default;
};

} // namespace remote::ssh
