#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

/// A 128-bit UUID. Text form: lowercase hyphenated ("8-4-4-4-12").
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr Uuid() = default;
    explicit constexpr Uuid(const Bytes& bytes) : m_bytes(bytes) {}

    /// A random version-4 UUID (RFC 4122) from the operating system's random source.
    static Uuid new_v4();

    /// Parses the hyphenated, simple (32 hex digits), braced ("{…}") and URN
    /// ("urn:uuid:…") forms, hex digits in either case. Nothing for any other text.
    static std::optional<Uuid> parse(std::string_view text);

    [[nodiscard]] std::string to_string() const;
    [[nodiscard]] const Bytes& bytes() const { return m_bytes; }
    [[nodiscard]] int version() const { return m_bytes[6] >> 4; }
    [[nodiscard]] bool is_nil() const { return *this == Uuid{}; }

    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes m_bytes{};
};

} // namespace support

template <>
struct std::hash<support::Uuid> {
    std::size_t operator()(const support::Uuid& id) const noexcept {
        std::size_t h = 0;
        for (auto b : id.bytes()) {
            h = h * 131 + b;
        }
        return h;
    }
};
