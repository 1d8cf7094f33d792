#pragma once

#include <memory>
#include <optional>
#include <string>

#include <libssh/libssh.h>

#include "support/CDeleter.h"
#include "support/Result.h"

namespace remote::ssh {

using SshKeyPtr = support::CHandle<ssh_key_struct, &ssh_key_free>;

/// The largest key file read; real private keys are a few kilobytes.
inline constexpr std::size_t kMaxKeyFileBytes = std::size_t{1} << 20;

/// Reads the private key at `path` (which must be a regular file; anything else fails at once
/// with "not a regular file", so a FIFO never blocks the caller) as text and decodes it (OpenSSH format or PEM, encrypted
/// ones with `passphrase`). The error is the reason alone, without the path; the caller builds
/// "load key " + path + ": " + reason. The reason never contains key material or the
/// passphrase. The text read is wiped before it is released. Worker thread.
[[nodiscard]] support::Result<SshKeyPtr> load_private_key(const std::string& path,
                                                          const std::optional<std::string>& passphrase);

/// True when the file at `path` is a private key that only a passphrase opens. The text read is
/// wiped before it is released. Worker thread.
[[nodiscard]] bool private_key_wants_passphrase(const std::string& path);

} // namespace remote::ssh
