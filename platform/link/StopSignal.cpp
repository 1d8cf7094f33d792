#include "platform/link/StopSignal.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>

namespace pemu_link {

support::Result<std::shared_ptr<StopSignal>> StopSignal::create() {
    support::UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) {
        return support::fail(std::string("could not create a stop signal: ") + std::strerror(errno));
    }
    return std::make_shared<StopSignal>(std::move(fd));
}

void StopSignal::request() {
    // The counter is never read back, so the descriptor stays readable for every waiter.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_fd.get(), &one, sizeof one);
}

bool StopSignal::requested() const {
    pollfd entry{m_fd.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

} // namespace pemu_link
