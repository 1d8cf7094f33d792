/*
 * Checks that a D-Bus address can be reached by opening a message bus connection to it
 * asynchronously, on a private main context that only this thread runs. The Attempt record is
 * shared through a heap-held shared_ptr handed to GDBus as callback data, so it survives if the
 * callback comes after probe_bus has returned. When the limit passes, the attempt is cancelled and
 * given up to kCancelLimit more to report back. Any connection that was made is closed again.
 */
#include "platform/ui/atspi/BusProbe.h"

#include <gio/gio.h>

#include <memory>

// GLib's type macros are C casts.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace pemu_ui::atspi {

namespace {

/// How long a cancelled attempt may take to report back before the probe stops waiting for it.
constexpr std::chrono::milliseconds kCancelLimit{1000};

/// Shared by the probe and GDBus's callback, which may come after the probe gave up.
struct Attempt {
    bool done = false;
    GDBusConnection* connection = nullptr;
    std::string error;
};

void connected(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    // The unique_ptr frees the heap-held shared_ptr when the callback ends, and the Attempt stays
    // alive while either side still holds it.
    std::unique_ptr<std::shared_ptr<Attempt>> owner(static_cast<std::shared_ptr<Attempt>*>(data));
    Attempt& attempt = **owner;
    GError* error = nullptr;
    attempt.connection = g_dbus_connection_new_for_address_finish(result, &error);
    if (error != nullptr) {
        attempt.error = error->message;
        g_error_free(error);
    }
    attempt.done = true;
}

// The timer only wakes the blocking iteration so the deadline is checked again.
gboolean wake_only(gpointer /*data*/) { return G_SOURCE_REMOVE; }

/// Runs `context` until the attempt is done or `until` passes.
void run_until(GMainContext* context, const Attempt& attempt, std::chrono::steady_clock::time_point until) {
    while (!attempt.done) {
        // Truncating to milliseconds means that with 0.4 ms left, the count is 0 and the wait
        // ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
        g_source_set_callback(timer, wake_only, nullptr, nullptr);
        g_source_attach(timer, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
    }
}

} // namespace

support::Result<void> probe_bus(const std::string& address, std::chrono::milliseconds limit) {
    GMainContext* context = g_main_context_new();
    // Making the context the thread default sends GDBus's callback to it, which run_until
    // iterates.
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    auto attempt = std::make_shared<Attempt>();
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(address.c_str(), flags, nullptr, cancellable, connected,
                                      new std::shared_ptr<Attempt>(attempt));
    run_until(context, *attempt, std::chrono::steady_clock::now() + limit);
    // Read before cancelling, so a callback that only comes after the cancel still counts as not
    // answered.
    const bool answered = attempt->done;
    if (!answered) {
        g_cancellable_cancel(cancellable);
        run_until(context, *attempt, std::chrono::steady_clock::now() + kCancelLimit);
    }
    // A connection can still arrive after the cancel, so it is closed here too.
    if (attempt->connection != nullptr) {
        g_dbus_connection_close_sync(attempt->connection, nullptr, nullptr);
        g_object_unref(attempt->connection);
        attempt->connection = nullptr;
    }
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!answered) {
        // The seconds are truncated: a limit of 1500 ms reports "1 seconds".
        return support::fail("did not answer within " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                             " seconds");
    }
    if (!attempt->error.empty()) {
        return support::fail("cannot be reached: " + attempt->error);
    }
    return {};
}

} // namespace pemu_ui::atspi
