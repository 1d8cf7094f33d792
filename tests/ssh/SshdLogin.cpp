#include "SshdLogin.h"

#include <sys/stat.h>

#include <libssh/libssh.h>

#include "SshTestSupport.h"
#include "ssh/HostKeyFingerprint.h"
#include "ssh/TrustStore.h"

namespace ssh_test {

bool TrustedSshd::start(const test_support::TempDir& temp, const std::string& name, const std::string& store,
                        std::string* why_not, bool pin, test_support::Sshd::Options options) {
    const std::string folder = temp.file(name);
    ::mkdir(folder.c_str(), 0700);
    m_sshd = test_support::Sshd::start(folder, options, why_not);
    if (!m_sshd) {
        return false;
    }
    const auto identity = this->identity();
    if (identity.fingerprint.empty()) {
        *why_not = "cannot read the host key";
        return false;
    }
    if (pin && !remote::ssh::trust(store, "127.0.0.1", m_sshd->port(), identity)) {
        *why_not = "cannot pin the host key";
        return false;
    }
    return true;
}

remote::ssh::HostKeyIdentity TrustedSshd::identity() const {
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_file(m_sshd->host_public_key_path().c_str(), &key) != SSH_OK) {
        return {};
    }
    auto identity = remote::ssh::identity_of(key);
    ssh_key_free(key);
    return identity.value_or(remote::ssh::HostKeyIdentity{});
}

bool TrustedSshd::authorize_new_key(const std::string& path, const std::string& passphrase) {
    if (!test_support::make_ssh_key(path, "ed25519", passphrase)) {
        return false;
    }
    m_sshd->authorize(path + ".pub");
    return true;
}

remote::ssh::SshRequest key_sources_request(std::uint16_t port, const std::string& store,
                                            remote::ssh::PublicKeyCredentials credentials) {
    remote::ssh::SshRequest request;
    request.host = "127.0.0.1";
    request.port = port;
    request.user = test_support::current_user_name();
    request.known_hosts = store;
    request.credentials = std::move(credentials);
    return request;
}

bool TestAgent::start(const test_support::TempDir& temp, std::string* why_not) {
    const auto program = test_support::find_program("ssh-agent");
    if (!program) {
        *why_not = "ssh-agent is not installed";
        return false;
    }
    m_socket = temp.file("agent.sock");
    // -D keeps the agent in the foreground, so it is this object's child and ends with it.
    m_agent = std::make_unique<test_support::ChildProcess>(
        std::vector<std::string>{*program, "-D", "-a", m_socket}, temp.file("agent.log"));
    if (!test_support::wait_until([&] {
            struct stat info {};
            return ::stat(m_socket.c_str(), &info) == 0 || !m_agent->running();
        }) ||
        !m_agent->running()) {
        *why_not = "ssh-agent did not start: " + test_support::read_file(temp.file("agent.log")).value_or("");
        return false;
    }
    return true;
}

bool TestAgent::add(const std::string& key_path) {
    const auto program = test_support::find_program("ssh-add");
    return program && test_support::run_command(
                          {"/usr/bin/env", "SSH_AUTH_SOCK=" + m_socket, *program, "-q", key_path}) == 0;
}

support::WorkerStatus spawn_and_wait(std::optional<remote::ssh::SshSession>& session,
                                     remote::ssh::SshRequest request, remote::ssh::SshTiming timing) {
    auto spawned = remote::ssh::SshSession::spawn(std::move(request), timing);
    if (!spawned) {
        return support::WorkerStatus::failed("spawn: " + spawned.error());
    }
    session.emplace(std::move(*spawned));
    return wait_status(*session, support::WorkerStatus::Kind::Connected);
}

} // namespace ssh_test
