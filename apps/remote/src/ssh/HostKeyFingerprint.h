#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ssh/HostKeyIdentity.h"
#include "support/Result.h"

struct ssh_key_struct;

namespace remote::ssh {

/// The identity of a server's public key: its algorithm name as SSH writes it (every RSA key
/// gives "ssh-rsa") and "SHA256:" + unpadded Base64 of the SHA-256 of its public blob. Fails
/// only when the key library cannot hash the key. Any thread.
[[nodiscard]] support::Result<HostKeyIdentity> identity_of(ssh_key_struct* key);

/// Standard Base64 of `bytes` without "=" padding, as OpenSSH writes fingerprints.
std::string base64_unpadded(std::span<const std::uint8_t> bytes);

} // namespace remote::ssh
