#pragma once

// A secret's bytes (a password, a passphrase, a one-time code) held in one heap buffer that is
// wiped when the value goes. It cannot be copied or printed; it is moved into the one call that
// needs it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace remote::credentials {

class SecretText {
  public:
    SecretText() = default;
    /// Takes `source`'s bytes and wipes `source` (its whole buffer), leaving it empty. Any thread.
    [[nodiscard]] static SecretText take(std::string& source);
    /// Copies `bytes` (for secrets a C library hands over in its own buffer, which the caller
    /// wipes or frees). Any thread.
    [[nodiscard]] static SecretText copy_of(std::string_view bytes);

    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipe(); }

    /// The bytes, valid until the value is wiped, moved from or destroyed.
    [[nodiscard]] std::string_view view() const {
        return m_bytes.empty() ? std::string_view() : std::string_view(m_bytes.data(), m_bytes.size() - 1);
    }
    /// The bytes followed by a terminating zero, for C interfaces.
    [[nodiscard]] const char* c_str() const { return m_bytes.empty() ? "" : m_bytes.data(); }
    [[nodiscard]] bool empty() const { return m_bytes.size() <= 1; }
    [[nodiscard]] SecretText clone() const { return copy_of(view()); }
    /// Overwrites the bytes with zeros and empties the value.
    void wipe() noexcept;

  private:
    // The bytes and a terminating zero; empty when there is no secret. A vector moves by
    // handing over its buffer, so no copy of the bytes is left behind in a moved-from value.
    std::vector<char> m_bytes;
};

/// Wipes a std::string's whole buffer (up to its capacity) and empties it. Any thread.
void wipe_string(std::string& text) noexcept;

} // namespace remote::credentials
