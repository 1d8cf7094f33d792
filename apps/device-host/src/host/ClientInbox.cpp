/*
 * A receiving thread loops on the connection. It pushes each message onto a queue guarded by a
 * mutex and adds to an eventfd counter, which wakes the session thread's poll. The session thread
 * drains the queue with take, which resets the counter only when the queue is empty. When
 * receiving fails, end records why and keeps the descriptor readable. discard_received_input
 * passes its work to the receiving thread through m_discard_requested and a condition variable,
 * because only that thread receives from the connection. The destructor sets m_quit, stops the
 * connection and joins the thread.
 */
#include "host/ClientInbox.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace remote::host {

namespace {

/// How often the receiving thread looks up from a quiet connection to see whether it should quit.
constexpr std::chrono::milliseconds kReceiveSlice{200};

} // namespace

support::Result<std::unique_ptr<ClientInbox>> ClientInbox::start(pemu_link::HostConnection& connection) {
    // EFD_NONBLOCK matters for take: it reads the counter even when the counter may already be
    // zero, and that read must not block.
    support::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        return support::fail(std::string("cannot make an event descriptor: ") + std::strerror(errno));
    }
    // The inbox lives on the heap, so the raw pointer handed to the thread stays valid until the
    // destructor has joined.
    std::unique_ptr<ClientInbox> inbox(new ClientInbox(connection, std::move(wake)));
    try {
        // If the thread cannot start, returning destroys the inbox; its destructor still calls
        // stop, and it skips the join because m_thread is not joinable.
        inbox->m_thread = std::thread([raw = inbox.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        return support::fail(std::string("cannot start the receiving thread: ") + error.what());
    }
    return inbox;
}

ClientInbox::~ClientInbox() {
    m_quit = true;
    m_connection.stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ClientInbox::signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(m_wake.get(), &one, sizeof one);
}

void ClientInbox::end(std::string why) {
    std::lock_guard lock(m_mutex);
    m_ended = std::move(why);
    // Clearing the request releases a discard_received_input that is waiting, because no receiving
    // thread remains to serve it.
    m_discard_requested = false;
    signal();
    m_discarded.notify_all();
}

bool ClientInbox::discard_waiting_input() {
    while (true) {
        // A zero timeout takes only what has already arrived. Messages that are not input go back
        // on the queue in their arrival order.
        auto message = m_connection.receive(std::chrono::milliseconds(0));
        if (!message) {
            end(message.error());
            return false;
        }
        if (!message->has_value()) {
            break;
        }
        if (!std::holds_alternative<pemu_link::client::Input>(**message)) {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(**message));
            signal();
        }
    }
    std::lock_guard lock(m_mutex);
    m_discard_requested = false;
    m_discarded.notify_all();
    return true;
}

void ClientInbox::discard_received_input() {
    std::unique_lock lock(m_mutex);
    // Once the connection has ended, no thread is left to clear the request, so waiting is skipped
    // and only the queue is filtered.
    if (!m_ended) {
        m_discard_requested = true;
        m_discarded.wait(lock, [&] { return !m_discard_requested; });
    }
    std::erase_if(m_queue, [](const pemu_link::client::Message& message) {
        return std::holds_alternative<pemu_link::client::Input>(message);
    });
}

void ClientInbox::run() {
    pthread_setname_np(pthread_self(), "remote-host-recv");
    while (!m_quit) {
        bool discard = false;
        {
            std::lock_guard lock(m_mutex);
            discard = m_discard_requested;
        }
        // A requested discard runs before the next receive, so no input that has already arrived
        // can slip past it into the queue.
        if (discard && !discard_waiting_input()) {
            return;
        }
        auto message = m_connection.receive(kReceiveSlice);
        if (!message) {
            end(message.error());
            return;
        }
        if (!message->has_value()) {
            continue;
        }
        std::unique_lock lock(m_mutex);
        // At 4096 queued messages the connection ends; the message just received is not queued.
        if (m_queue.size() >= kMaxQueued) {
            lock.unlock();
            end("the peer sent more input than the screen could take");
            return;
        }
        m_queue.push_back(std::move(**message));
        signal();
    }
}

std::optional<pemu_link::client::Message> ClientInbox::take() {
    std::lock_guard lock(m_mutex);
    if (m_queue.empty()) {
        // Reset the counter only when nothing waits, so a message queued meanwhile still wakes.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(m_wake.get(), &count, sizeof count);
        // The counter was just reset, so an ended connection signals again, which keeps fd
        // readable and lets the session loop see ended().
        if (m_ended) {
            signal();
        }
        return std::nullopt;
    }
    auto message = std::move(m_queue.front());
    m_queue.pop_front();
    return message;
}

std::optional<std::string> ClientInbox::ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

} // namespace remote::host
