/*
 * Drives GLib's default main context by hand. open acquires the context for the calling thread and
 * creates a non-blocking monotonic timer descriptor, and the destructor releases the context
 * unless the pump was moved from. Each turn runs prepare, query, a zero-wait poll, check and
 * dispatch for up to kMaxRoundsPerTurn rounds. It then arms the timer for the timeout GLib
 * reported and returns GLib's descriptors plus the timer as pollfd entries. The caller waits on
 * those entries elsewhere and calls turn again when any of them is ready.
 */
#include "platform/ui/atspi/GlibPump.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/timerfd.h>
#include <unistd.h>

#include <fmt/format.h>

namespace pemu_ui::atspi {

namespace {

/// Rounds of dispatching in one turn before the loop gets its turn back; a source that stays
/// ready wakes the loop again at once through the timer.
constexpr int kMaxRoundsPerTurn = 16;

} // namespace

support::Result<GlibPump> GlibPump::open() {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) {
        return support::fail("another thread runs the GLib main context");
    }
    support::UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!timer) {
        // The context was acquired above, so this early return must release it again.
        g_main_context_release(context);
        return support::fail(fmt::format("cannot create a timer descriptor: {}", std::strerror(errno)));
    }
    return GlibPump(context, std::move(timer));
}

GlibPump::GlibPump(GMainContext* context, support::UniqueFd timer) : m_context(context), m_timer(std::move(timer)) {}

GlibPump::GlibPump(GlibPump&& other) noexcept
    : m_context(other.m_context), m_timer(std::move(other.m_timer)), m_fds(std::move(other.m_fds)) {
    // A null context marks the moved-from pump, so its destructor and wake do nothing.
    other.m_context = nullptr;
}

GlibPump::~GlibPump() {
    if (m_context != nullptr) {
        g_main_context_release(m_context);
    }
}

void GlibPump::arm_timer(gint timeout_ms) {
    std::uint64_t expirations = 0;
    (void)!::read(m_timer.get(), &expirations, sizeof(expirations));
    itimerspec due{};
    if (timeout_ms == 0) {
        due.it_value.tv_nsec = 1; // a zero value would disarm the timer
    } else if (timeout_ms > 0) {
        due.it_value.tv_sec = timeout_ms / 1000;
        due.it_value.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1'000'000L;
    }
    ::timerfd_settime(m_timer.get(), 0, &due, nullptr);
}

void GlibPump::wake() {
    if (m_context != nullptr) {
        g_main_context_wakeup(m_context);
    }
}

std::vector<pollfd> GlibPump::turn() {
    gint timeout = -1;
    for (int round = 0; round < kMaxRoundsPerTurn; ++round) {
        gint priority = 0;
        g_main_context_prepare(m_context, &priority);
        gint needed = 0;
        // Query returns how many descriptors it needs; while that is more than the vector holds,
        // the vector grows and the query repeats.
        while ((needed = g_main_context_query(m_context, priority, &timeout, m_fds.data(),
                                              static_cast<gint>(m_fds.size()))) > static_cast<gint>(m_fds.size())) {
            m_fds.resize(static_cast<std::size_t>(needed));
        }
        m_fds.resize(static_cast<std::size_t>(needed));
        if (!m_fds.empty()) {
            // The zero time-out only fills in revents for check; the real wait happens in the
            // caller's poll.
            g_poll(m_fds.data(), static_cast<guint>(m_fds.size()), 0);
        }
        // When nothing is ready, the timeout from this round's query is the one the timer gets.
        if (!g_main_context_check(m_context, priority, m_fds.data(), static_cast<gint>(m_fds.size()))) {
            break;
        }
        g_main_context_dispatch(m_context);
        timeout = 0; // more may be ready: if the rounds run out, come back at once
    }
    arm_timer(timeout);
    std::vector<pollfd> out;
    out.reserve(m_fds.size() + 1);
    for (const GPollFD& fd : m_fds) {
        out.push_back(pollfd{fd.fd, static_cast<short>(fd.events), 0});
    }
    out.push_back(pollfd{m_timer.get(), POLLIN, 0});
    return out;
}

} // namespace pemu_ui::atspi
