#pragma once

// A real sshd on loopback with its host key trusted, for tests of how the worker logs in and
// what it does once it has: key sources, jump hosts, dropped links.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/Sshd.h"
#include "fixtures/TestSupport.h"
#include "ssh/HostKeyIdentity.h"
#include "ssh/SshRequest.h"
#include "ssh/SshSession.h"

namespace ssh_test {

class TrustedSshd {
  public:
    /// Starts sshd with its files in a folder of `temp` named `name`, and pins its host key
    /// under 127.0.0.1 and its port in `store`. Sets `why_not` when it cannot.
    bool start(const test_support::TempDir& temp, const std::string& name, const std::string& store,
               std::string* why_not, bool pin = true, test_support::Sshd::Options options = {});
    /// The server's host key as pinned.
    [[nodiscard]] remote::ssh::HostKeyIdentity identity() const;
    [[nodiscard]] test_support::Sshd& sshd() { return *m_sshd; }
    [[nodiscard]] std::uint16_t port() const { return m_sshd->port(); }
    /// Makes a key pair at `path` and lets it log in.
    bool authorize_new_key(const std::string& path, const std::string& passphrase = "");

  private:
    std::unique_ptr<test_support::Sshd> m_sshd;
};

/// A public-key request for the current user at 127.0.0.1:`port`, trusting keys in `store`.
remote::ssh::SshRequest key_sources_request(std::uint16_t port, const std::string& store,
                                            remote::ssh::PublicKeyCredentials credentials);

/// An ssh-agent serving on a socket in a folder of the test, ended with the object.
class TestAgent {
  public:
    bool start(const test_support::TempDir& temp, std::string* why_not);
    bool add(const std::string& key_path);
    [[nodiscard]] const std::string& socket() const { return m_socket; }

  private:
    std::string m_socket;
    std::unique_ptr<test_support::ChildProcess> m_agent;
};

/// Spawns the session and waits until it is Connected or can never be; returns the status then.
support::WorkerStatus spawn_and_wait(std::optional<remote::ssh::SshSession>& session,
                                     remote::ssh::SshRequest request,
                                     remote::ssh::SshTiming timing = remote::ssh::SshTiming{});

} // namespace ssh_test
