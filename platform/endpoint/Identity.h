#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/endpoint/EndpointId.h"
#include "support/Result.h"

namespace pemu_endpoint {

/// An Ed25519 signature made by an `Identity`.
using Signature = std::array<std::uint8_t, 64>;

/// This machine's endpoint identity: an Ed25519 key pair whose public half is its `EndpointId`.
///
/// The secret never leaves the object: it lives in guarded memory (locked, wiped on release),
/// is only used through `sign`, and no function prints or returns it. Kept on disk as the
/// 32-byte secret seed in a file only its owner may read (mode 0600, in a 0700 folder).
///
/// Movable, not copyable. `sign` and `id` may be called from several threads at once.
class Identity {
  public:
    /// Size of the identity file: the raw secret seed.
    static constexpr std::size_t kSeedBytes = 32;

    /// Reads the identity at `path`, or creates a new random one there when no file exists
    /// (creating missing folders with mode 0700; the file appears atomically with mode 0600,
    /// so a concurrent reader never sees half a key and two creators agree on one key).
    /// Refuses, with a sentence naming the path, a file that group or others may access, that
    /// is not a regular file, or whose size is not `kSeedBytes`; and, with a sentence naming the
    /// folder, a folder that belongs to another user or that group or others may write to
    /// (before reading or creating anything in it, and without changing it).
    [[nodiscard]] static support::Result<Identity> load_or_create(const std::string& path);

    /// Where this user's identity lives: `$XDG_STATE_HOME/pemu/endpoint.key`, or
    /// `~/.local/state/pemu/endpoint.key` when XDG_STATE_HOME is unset, empty or relative.
    /// Fails when neither XDG_STATE_HOME nor HOME gives an absolute folder.
    [[nodiscard]] static support::Result<std::string> default_path();

    /// An identity derived from a fixed seed, for tests and tools that need a known key.
    [[nodiscard]] static Identity from_seed(const EndpointId::Bytes& seed);

    /// A fresh random identity that is never stored.
    [[nodiscard]] static Identity generate();

    Identity(Identity&&) noexcept;
    Identity& operator=(Identity&&) noexcept;
    Identity(const Identity&) = delete;
    Identity& operator=(const Identity&) = delete;
    ~Identity();

    [[nodiscard]] const EndpointId& id() const { return m_id; }

    /// Signs `message` with the secret key (detached Ed25519 signature).
    [[nodiscard]] Signature sign(std::span<const std::uint8_t> message) const;

    /// Opens a box that `seal_to(id(), …)` made: the plaintext, or nothing when the box was not
    /// sealed to this identity or was changed. The X25519 secret is derived from the signing key
    /// for the call and wiped after it.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>>
    open_sealed(std::span<const std::uint8_t> box) const;

  private:
    struct Secret;
    Identity(EndpointId id, std::unique_ptr<Secret> secret);

    EndpointId m_id;
    std::unique_ptr<Secret> m_secret;
};

/// `plaintext` sealed to `recipient` (an anonymous libsodium sealed box to the X25519 form of its
/// key): only the holder of that identity can open it, and it reveals nothing about the sender.
/// `kSealOverhead` bytes longer than the plaintext. Thread-safe.
inline constexpr std::size_t kSealOverhead = 48;
[[nodiscard]] std::vector<std::uint8_t> seal_to(const EndpointId& recipient,
                                                std::span<const std::uint8_t> plaintext);

/// Whether `signature` is `signer`'s valid Ed25519 signature of `message`.
[[nodiscard]] bool verify_signature(const EndpointId& signer, std::span<const std::uint8_t> message,
                                    const Signature& signature);

} // namespace pemu_endpoint
