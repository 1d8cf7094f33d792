#include "ssh/PrivateKey.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace remote::ssh {

namespace {

// Holds the key text and wipes it when done, so that key material does not linger in freed
// memory.
class WipedText {
public:
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { ::explicit_bzero(m_text.data(), m_text.size()); }
    std::string& text() { return m_text; }

private:
    std::string m_text;
};

support::Result<void> read_key_text(const std::string& path, std::string& text) {
    // Opening without blocking: a FIFO or a terminal named as the key would otherwise hold the
    // worker until someone writes into it. Only a regular file is read afterwards.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return support::fail(std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        return support::fail(std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return support::fail("not a regular file");
    }
    if (static_cast<std::size_t>(info.st_size) > kMaxKeyFileBytes) {
        ::close(fd);
        return support::fail(fmt::format("the key file is larger than {} KiB", kMaxKeyFileBytes / 1024));
    }
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return support::fail(std::strerror(error));
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(filled);
    return {};
}

// Called by the decoder when it meets an encrypted key and has no passphrase: it only notes
// that a passphrase was wanted and declines, so the decoding fails.
int note_passphrase_wanted(const char*, char*, size_t, int, int, void* userdata) {
    *static_cast<bool*>(userdata) = true;
    return -1;
}

bool decoder_wants_passphrase(const std::string& text) {
    bool wanted = false;
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, note_passphrase_wanted, &wanted, &key) == SSH_OK) {
        ssh_key_free(key);
        return false;
    }
    return wanted;
}

bool looks_like_private_key(const std::string& text) {
    return text.find("-----BEGIN ") != std::string::npos && text.find("PRIVATE KEY-----") != std::string::npos;
}

} // namespace

support::Result<SshKeyPtr> load_private_key(const std::string& path, const std::optional<std::string>& passphrase) {
    WipedText holder;
    std::string& text = holder.text();
    if (auto read = read_key_text(path, text); !read) {
        return support::fail(read.error());
    }
    if (!looks_like_private_key(text)) {
        return support::fail("not a private key in OpenSSH or PEM format");
    }
    ssh_key key = nullptr;
    bool wanted = false;
    const char* secret = passphrase ? passphrase->c_str() : nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), secret, note_passphrase_wanted, &wanted, &key) == SSH_OK) {
        return SshKeyPtr(key);
    }
    if (!passphrase) {
        return support::fail(wanted ? "the key is encrypted and REMOTE_SSH_KEY_PASSPHRASE is not set"
                                    : "the key is damaged or of an unsupported type");
    }
    return support::fail(decoder_wants_passphrase(text) ? "the passphrase is wrong or the key is damaged"
                                                        : "the key is damaged or of an unsupported type");
}

bool private_key_wants_passphrase(const std::string& path) {
    WipedText holder;
    std::string& text = holder.text();
    return read_key_text(path, text) && looks_like_private_key(text) && decoder_wants_passphrase(text);
}

} // namespace remote::ssh
