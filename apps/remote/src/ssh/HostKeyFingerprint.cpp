/*
 * Builds the identity pinned for a server's host key: the algorithm name libssh gives for the key
 * type, and its SHA-256 public-key hash written as "SHA256:" followed by unpadded standard Base64.
 * The Base64 encoder works on whole 3-byte groups first and then emits two or three characters for
 * a 1- or 2-byte tail.
 */
#include "ssh/HostKeyFingerprint.h"

#include <libssh/libssh.h>

namespace remote::ssh {

std::string base64_unpadded(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Exact length without padding: ceil(4n/3). For a 32-byte SHA-256 hash, (128 + 2) / 3 = 43.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(kAlphabet[(group >> 6) & 63]);
        out.push_back(kAlphabet[group & 63]);
    }
    // After the full groups, 0, 1 or 2 bytes are left. A 32-byte hash leaves 2 (ten groups make 40
    // characters), which add 3 more for 43 in total.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{bytes[i + 1]} << 8;
        }
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        if (rest == 2) {
            out.push_back(kAlphabet[(group >> 6) & 63]);
        }
    }
    return out;
}

support::Result<HostKeyIdentity> identity_of(ssh_key_struct* key) {
    const char* algorithm = ssh_key_type_to_char(ssh_key_type(key));
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (algorithm == nullptr || ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0) {
        return support::fail("cannot compute the fingerprint of the server's host key");
    }
    std::string fingerprint = "SHA256:" + base64_unpadded({hash, length});
    // The hash has already been copied into the string, so the library's buffer can be released
    // before returning.
    ssh_clean_pubkey_hash(&hash);
    return HostKeyIdentity{algorithm, std::move(fingerprint)};
}

} // namespace remote::ssh
