/*
 * Holds secrets as bytes plus a trailing zero and overwrites them with libsodium's sodium_memzero
 * before they are released, for SecretText and for plain std::string alike.
 */
#include "credentials/SecretText.h"

#include <sodium.h>

namespace remote::credentials {

void wipe_string(std::string& text) noexcept {
    // The buffer holds capacity() + 1 bytes; short strings live inside the object itself.
    sodium_memzero(text.data(), text.capacity());
    text.clear();
}

SecretText SecretText::take(std::string& source) {
    // The copy exists before the source is wiped, so afterwards the bytes live only in the
    // returned value.
    SecretText secret = copy_of(source);
    wipe_string(source);
    return secret;
}

SecretText SecretText::copy_of(std::string_view bytes) {
    SecretText secret;
    // Reserving the extra byte first means pushing the terminating zero cannot reallocate and
    // leave an unwiped old buffer.
    secret.m_bytes.reserve(bytes.size() + 1);
    secret.m_bytes.assign(bytes.begin(), bytes.end());
    secret.m_bytes.push_back('\0');
    return secret;
}

SecretText::SecretText(SecretText&& other) noexcept : m_bytes(std::move(other.m_bytes)) {
    // Clearing keeps the moved-from value empty, so its view, c_str and empty report no secret.
    other.m_bytes.clear();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe();
        // This value's old bytes are wiped before it takes over the other's buffer.
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

void SecretText::wipe() noexcept {
    if (!m_bytes.empty()) {
        sodium_memzero(m_bytes.data(), m_bytes.size());
    }
    m_bytes.clear();
}

} // namespace remote::credentials
