#pragma once

// The body of the "remote-ssh" thread: connect, check the host key against the trust store,
// log in, open a PTY and a shell, then shuttle bytes until the shell closes, the handle is
// dropped or an error occurs. libssh runs in non-blocking mode; one poll loop over its socket
// and an eventfd (signalled by the input queue) is the thread's whole runtime.

#include <memory>
#include <optional>

#include "ssh/HostKeyCheck.h"
#include "ssh/SshRequest.h"
#include "ssh/SshTiming.h"
#include "support/Cell.h"
#include "support/Channel.h"
#include "support/Wake.h"
#include "support/WorkerStatus.h"

namespace remote::ssh {

/// What the worker shares with the UI-side handle: both status cells, its ends of the queues,
/// and the UI's wake, called after each change of a cell, each output chunk and each answered
/// acknowledgement (empty: the UI polls).
struct WorkerLink {
    support::Cell<support::WorkerStatus> status;
    support::Cell<std::optional<HostKeyCheck>> host_key;
    support::Sender<OutputChunk> output;
    support::Receiver<SshInput> input;
    support::Wake wake;
};

/// Runs one session to its end on the calling thread (the worker thread) and publishes the
/// outcome in `link.status`: Connected once the shell is open, then Ended, or Failed with the
/// first error's sentence. Connecting lasts at most `timing.setup_limit()`. Never throws.
void run_ssh_worker(SshRequest request, WorkerLink link, SshTiming timing = {}) noexcept;

} // namespace remote::ssh
