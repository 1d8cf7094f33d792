/*
 * Keeps a device's Ed25519 signing key in a per-user seed file and uses it to sign messages and
 * open sealed boxes. load_or_create checks that the path is absolute, creates any missing folders,
 * and refuses a folder others can write to. It then opens the file without following symlinks,
 * creates it with a random seed if it is absent, checks the file's type, owner, mode and size, and
 * builds the key pair from the seed. The secret key lives in libsodium guarded memory held by
 * Identity::Secret. Seed copies are zeroed once they are used.
 */
#include "platform/endpoint/Identity.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include "support/Env.h"
#include "support/UniqueFd.h"

namespace pemu_endpoint {

namespace {

// Seeds read from the file are passed straight to crypto_sign_seed_keypair, so their length must
// match.
static_assert(Identity::kSeedBytes == crypto_sign_SEEDBYTES);

// Permission bits the identity file and its folder may not grant to anyone but the owner.
constexpr mode_t kForeignAccess = S_IRWXG | S_IRWXO;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// Every libsodium call needs this first. sign and open_sealed skip it because an Identity exists
// only after from_seed has called it.
void ensure_sodium() {
    static const bool ready = [] { return sodium_init() >= 0; }();
    if (!ready) {
        std::abort();
    }
}

// Reads errno, so it must run before any other call that could overwrite errno.
std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Creates every missing folder on the way to `folder`, new ones with mode 0700.
support::Result<void> make_folders(const std::string& folder) {
    // The search starts at index 1 to skip the leading slash. For "/a/b" it tries "/a" and then
    // "/a/b". A folder that already exists is accepted here and judged later by check_folder.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            return support::fail(system_error("could not create folder", prefix));
        }
        if (slash == std::string::npos) {
            return {};
        }
    }
}

// Whoever may write to the folder can replace the key file with one of their own, so the folder
// is held to the owner like the file. It may be readable: the file inside is not.
support::Result<void> check_folder(const std::string& folder) {
    constexpr mode_t kForeignWrite = S_IWGRP | S_IWOTH;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return support::fail(system_error("could not inspect identity folder", folder));
    }
    // The owner must be the effective user, the same user that will create or read the key file.
    if (info.st_uid != ::geteuid()) {
        return support::fail("identity folder " + folder + " belongs to another user; refusing it");
    }
    if ((info.st_mode & kForeignWrite) != 0) {
        return support::fail("identity folder " + folder +
                             " may be changed by other users; refusing it (chmod 700 restores it)");
    }
    return {};
}

// Reads the seed from an open identity file after checking what it is.
support::Result<EndpointId::Bytes> read_seed(int fd, const std::string& path) {
    struct stat info {};
    // Checks run on the open descriptor, not the path, so they apply to the very file that is then
    // read.
    if (::fstat(fd, &info) != 0) {
        return support::fail(system_error("could not inspect identity file", path));
    }
    if (!S_ISREG(info.st_mode)) {
        return support::fail("identity file " + path + " is not a regular file");
    }
    if ((info.st_mode & kForeignAccess) != 0) {
        return support::fail("identity file " + path +
                             " may be read or changed by other users; refusing it (chmod 600 restores it)");
    }
    if (info.st_uid != ::geteuid()) {
        return support::fail("identity file " + path + " belongs to another user; refusing it");
    }
    // The file must hold exactly one seed and nothing else.
    if (static_cast<std::size_t>(info.st_size) != Identity::kSeedBytes) {
        return support::fail("identity file " + path + " has the wrong size (" +
                             std::to_string(info.st_size) + " bytes instead of " +
                             std::to_string(Identity::kSeedBytes) + ")");
    }
    EndpointId::Bytes seed{};
    std::size_t got = 0;
    while (got < seed.size()) {
        const ssize_t n = ::read(fd, seed.data() + got, seed.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 bytes means the file ended before the seed was complete. The partial seed is
        // wiped before failing.
        if (n <= 0) {
            sodium_memzero(seed.data(), seed.size());
            return support::fail(n == 0 ? "identity file " + path + " ended early"
                                        : system_error("could not read identity file", path));
        }
        got += static_cast<std::size_t>(n);
    }
    return seed;
}

// Retries after EINTR and after short writes. It returns false on an error or a zero-byte write
// and leaves errno for the caller's message.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a new random seed to a private temporary file and links it into place, so the file
// appears whole or not at all, and a concurrent creator that linked first wins (EEXIST).
support::Result<void> create_file(const std::string& path) {
    const std::string folder = path.substr(0, path.rfind('/'));
    std::string temp = folder + "/.endpoint-key-XXXXXX";
    // mkstemp creates the file privately and writes the generated name into temp.
    support::UniqueFd fd(::mkstemp(temp.data()));
    if (!fd) {
        return support::fail(system_error("could not create identity file in", folder));
    }
    EndpointId::Bytes seed{};
    randombytes_buf(seed.data(), seed.size());
    // Steps stop at the first failure. fsync runs before link so the file holds the whole seed on
    // disk before its name appears.
    const bool written = ::fchmod(fd.get(), kFileMode) == 0 &&
                         write_all(fd.get(), seed.data(), seed.size()) && ::fsync(fd.get()) == 0;
    // The seed is wiped at once. load_or_create reads it back from whichever file ends up at the
    // path.
    sodium_memzero(seed.data(), seed.size());
    if (!written) {
        // The message is built before unlink so that unlink cannot change errno.
        const auto error = system_error("could not write identity file", temp);
        ::unlink(temp.c_str());
        return support::fail(error);
    }
    // link fails with EEXIST instead of replacing an existing file, so the first creator's key
    // survives. The temporary name is removed in every case.
    const int linked = ::link(temp.c_str(), path.c_str());
    const int link_errno = errno;
    ::unlink(temp.c_str());
    // EEXIST counts as success, because the caller reopens the path and reads the file that won.
    if (linked != 0 && link_errno != EEXIST) {
        errno = link_errno;
        return support::fail(system_error("could not create identity file", path));
    }
    // Syncs the folder so the new directory entry survives a crash. A failure here is ignored.
    if (support::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
        ::fsync(dir.get());
    }
    return {};
}

} // namespace

// Owns one guarded buffer. It aborts if allocation fails and cannot be copied, so Identity holds
// it through a unique_ptr and can only be moved.
struct Identity::Secret {
    // The 64-byte libsodium secret key (seed and public key) in guarded, locked memory.
    unsigned char* key = nullptr;

    Secret() : key(static_cast<unsigned char*>(sodium_malloc(crypto_sign_SECRETKEYBYTES))) {
        if (key == nullptr) {
            std::abort();
        }
    }
    ~Secret() { sodium_free(key); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
};

// These are defined here, where Secret is a complete type, which unique_ptr's deleter needs.
Identity::Identity(EndpointId id, std::unique_ptr<Secret> secret) : m_id(id), m_secret(std::move(secret)) {}
Identity::Identity(Identity&&) noexcept = default;
Identity& Identity::operator=(Identity&&) noexcept = default;
Identity::~Identity() = default;

// The key pair is written straight into guarded memory. The local public key is discarded, and the
// id is derived again from the same seed.
Identity Identity::from_seed(const EndpointId::Bytes& seed) {
    ensure_sodium();
    auto secret = std::make_unique<Secret>();
    EndpointId::Bytes public_key{};
    crypto_sign_seed_keypair(public_key.data(), secret->key, seed.data());
    // Later uses only read the key, so the page is made read-only and any stray write faults.
    sodium_mprotect_readonly(secret->key);
    return Identity(EndpointId::from_secret_seed(seed), std::move(secret));
}

Identity Identity::generate() {
    ensure_sodium();
    EndpointId::Bytes seed{};
    randombytes_buf(seed.data(), seed.size());
    auto identity = from_seed(seed);
    sodium_memzero(seed.data(), seed.size());
    return identity;
}

support::Result<Identity> Identity::load_or_create(const std::string& path) {
    ensure_sodium();
    // For example, "/home/u/.local/state/pemu/endpoint.key" is accepted, while "key" and "/dir/"
    // are refused.
    if (path.empty() || path.front() != '/' || path.back() == '/') {
        return support::fail("identity file path must be absolute and name a file: \"" + path + "\"");
    }
    const std::size_t slash = path.rfind('/');
    // A file directly under the root, such as "/key", gets "/" as its folder.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (auto made = make_folders(folder); !made) {
        return support::fail(made.error());
    }
    if (auto safe = check_folder(folder); !safe) {
        return support::fail(safe.error());
    }
    // O_NOFOLLOW makes the open fail on a symlink at the final name, so the key cannot be
    // redirected to another file.
    support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // Only a missing file leads to creation. Any other open error goes straight to the failure
    // below.
    if (!fd && errno == ENOENT) {
        if (auto created = create_file(path); !created) {
            return support::fail(created.error());
        }
        fd = support::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    }
    if (!fd) {
        return support::fail(system_error("could not open identity file", path));
    }
    auto seed = read_seed(fd.get(), path);
    if (!seed) {
        return support::fail(seed.error());
    }
    auto identity = from_seed(*seed);
    sodium_memzero(seed->data(), seed->size());
    return identity;
}

// Tries XDG_STATE_HOME first, then HOME, and skips values that are empty or relative. For example,
// HOME=/home/u gives "/home/u/.local/state/pemu/endpoint.key".
support::Result<std::string> Identity::default_path() {
    constexpr const char* kFile = "/pemu/endpoint.key";
    if (auto state = support::env_bytes("XDG_STATE_HOME");
        state && !state->empty() && state->front() == '/') {
        return *state + kFile;
    }
    if (auto home = support::env_bytes("HOME"); home && !home->empty() && home->front() == '/') {
        return *home + "/.local/state" + kFile;
    }
    return support::fail(
        "cannot place the identity file: neither XDG_STATE_HOME nor HOME is an absolute folder");
}

Signature Identity::sign(std::span<const std::uint8_t> message) const {
    Signature signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), m_secret->key);
    return signature;
}

// Returns nullopt if the box is shorter than the seal overhead, if a key conversion or allocation
// fails, or if the box does not open with this device's key.
std::optional<std::vector<std::uint8_t>> Identity::open_sealed(std::span<const std::uint8_t> box) const {
    if (box.size() < crypto_box_SEALBYTES) {
        return std::nullopt;
    }
    std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> public_key{};
    // Opening a sealed box needs the X25519 form of this device's public key as well as the secret
    // key.
    if (crypto_sign_ed25519_pk_to_curve25519(public_key.data(), m_id.bytes().data()) != 0) {
        return std::nullopt;
    }
    // The converted secret lives in guarded memory like the signing key, only for this call.
    auto* secret = static_cast<unsigned char*>(sodium_malloc(crypto_box_SECRETKEYBYTES));
    if (secret == nullptr) {
        return std::nullopt;
    }
    crypto_sign_ed25519_sk_to_curve25519(secret, m_secret->key);
    // The plaintext is the box minus the fixed overhead.
    std::vector<std::uint8_t> plaintext(box.size() - crypto_box_SEALBYTES);
    const bool opened =
        crypto_box_seal_open(plaintext.data(), box.data(), box.size(), public_key.data(), secret) == 0;
    // The converted secret is freed before the result is checked, so it is released on both paths.
    sodium_free(secret);
    if (!opened) {
        return std::nullopt;
    }
    return plaintext;
}

std::vector<std::uint8_t> seal_to(const EndpointId& recipient, std::span<const std::uint8_t> plaintext) {
    static_assert(kSealOverhead == crypto_box_SEALBYTES);
    ensure_sodium();
    std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> public_key{};
    // Every parsed EndpointId is a valid, non-small-order point, so the conversion succeeds.
    if (crypto_sign_ed25519_pk_to_curve25519(public_key.data(), recipient.bytes().data()) != 0) {
        std::abort();
    }
    // The output is the plaintext plus crypto_box_SEALBYTES (48), so a 10-byte message gives a
    // 58-byte box.
    std::vector<std::uint8_t> box(plaintext.size() + crypto_box_SEALBYTES);
    crypto_box_seal(box.data(), plaintext.data(), plaintext.size(), public_key.data());
    return box;
}

bool verify_signature(const EndpointId& signer, std::span<const std::uint8_t> message,
                      const Signature& signature) {
    ensure_sodium();
    // Returns true only when the signature matches this message under the signer's public key.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       signer.bytes().data()) == 0;
}

} // namespace pemu_endpoint
