#pragma once

// One connection to a window's control socket, with a time limit on every answer so that a
// window that hangs never hangs the script that asked it.

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "support/Result.h"
#include "support/UniqueFd.h"

namespace remote::ctl {

/// How long one answer may take; a window that takes longer is treated as not answering.
inline constexpr std::chrono::milliseconds kAnswerLimit{10000};
/// The largest answer read; the window's own answers stay far below it.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;

class CtlConnection {
  public:
    /// Connects to the socket at `path`, served by a process of this process's own user.
    /// Fails with a sentence naming the path.
    [[nodiscard]] static support::Result<CtlConnection> connect(const std::string& path);
    /// The same for a window of the user `owner`: a socket served by anyone else (the kernel's
    /// peer credentials say who) is refused, as the window refuses clients of other users.
    [[nodiscard]] static support::Result<CtlConnection> connect(const std::string& path, uid_t owner);

    /// Sends `request` (its "id" is set here) and returns the answer object, or a sentence when
    /// the window closed, answered nothing readable, or took longer than `limit`. `pass_fd`, when
    /// not -1, goes to the window with the request (SCM_RIGHTS); it stays open here.
    [[nodiscard]] support::Result<nlohmann::ordered_json>
    request(nlohmann::ordered_json request, std::chrono::milliseconds limit = kAnswerLimit, int pass_fd = -1);

  private:
    explicit CtlConnection(support::UniqueFd fd) : m_fd(std::move(fd)) {}
    support::Result<void> send_all(const std::string& line, std::chrono::steady_clock::time_point deadline,
                                   int pass_fd);
    support::Result<std::string> read_line(std::chrono::steady_clock::time_point deadline);

    support::UniqueFd m_fd;
    std::string m_in;
    std::int64_t m_next_id = 1;
};

} // namespace remote::ctl
