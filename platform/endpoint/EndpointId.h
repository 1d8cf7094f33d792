#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "support/Result.h"

namespace pemu_endpoint {

/// The identity of a device on the relay: its 32-byte Ed25519 public key.
///
/// Text form: the 64 lowercase hexadecimal digits of the key bytes. `parse` also accepts
/// upper-case digits and white space around the text, so an id pasted from elsewhere works.
/// A value is immutable and may be copied and used on any thread.
class EndpointId {
  public:
    using Bytes = std::array<std::uint8_t, 32>;

    /// Reads an endpoint id from text. White space around the text (ASCII and Unicode) is
    /// ignored. Fails with an English sentence when the text is not 64 hexadecimal digits
    /// or when the bytes are not a usable Ed25519 public key (not on the curve, not in
    /// canonical form, or of small order). Thread-safe.
    [[nodiscard]] static support::Result<EndpointId> parse(std::string_view text);

    /// The endpoint id of the Ed25519 key pair derived from a 32-byte secret seed. Thread-safe.
    [[nodiscard]] static EndpointId from_secret_seed(const Bytes& seed);

    /// The text form: 64 lowercase hexadecimal digits.
    [[nodiscard]] std::string to_string() const;

    /// The text form for people comparing two ids by eye: the 64 digits in sixteen groups of
    /// four, separated by single spaces. Every digit is shown, because a short prefix can be
    /// matched by a key generated for that purpose. `parse` does not accept this form.
    [[nodiscard]] std::string to_grouped_string() const;

    [[nodiscard]] const Bytes& bytes() const { return m_bytes; }

    friend bool operator==(const EndpointId&, const EndpointId&) = default;

  private:
    explicit EndpointId(const Bytes& bytes) : m_bytes(bytes) {}

    Bytes m_bytes{};
};

/// Trims white space (ASCII and the Unicode White_Space characters, UTF-8 encoded) from both
/// ends of `text`. Exposed so callers that show a trimmed id agree with `parse`.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

} // namespace pemu_endpoint

template <> struct std::hash<pemu_endpoint::EndpointId> {
    std::size_t operator()(const pemu_endpoint::EndpointId& id) const noexcept {
        std::size_t h = 0;
        for (auto b : id.bytes()) {
            h = h * 131 + b;
        }
        return h;
    }
};
