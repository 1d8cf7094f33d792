/*
 * Announces a service of the device type straight through the avahi client library, running on a
 * threaded poll, so a test can rewrite its TXT record while it stays announced. publish builds the
 * poll, then the client, then the entry group, commits the service and only then starts the poll
 * thread. set_txt updates the record while holding the poll's lock. The destructor stops the
 * thread, then frees the client, with its group, before the poll.
 */
#include "platform/discovery/TxtPublisher.h"

#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include "platform/discovery/Announcement.h"

namespace discovery_test {

namespace {

using StringListPtr = support::CHandle<AvahiStringList, &avahi_string_list_free>;

// An empty vector yields a null list. avahi_string_list_add prepends, so the built list holds the
// entries in reverse order.
StringListPtr string_list(const std::vector<std::string>& txt) {
    AvahiStringList* list = nullptr;
    for (const auto& entry : txt) {
        // Each call returns the new head, which must replace the old one.
        list = avahi_string_list_add(list, entry.c_str());
    }
    return StringListPtr(list);
}

} // namespace

std::unique_ptr<TxtPublisher> TxtPublisher::publish(const std::string& name, std::uint16_t port,
                                                    const std::vector<std::string>& txt, std::string* why) {
    std::unique_ptr<TxtPublisher> publisher(new TxtPublisher());
    publisher->m_name = name;
    // Nothing else exists yet, so an early return has nothing more to free.
    publisher->m_poll.reset(avahi_threaded_poll_new());
    if (!publisher->m_poll) {
        *why = "could not make a poll";
        return nullptr;
    }
    int error = 0;
    // With no client flags this fails at once when no daemon answers; error then holds the avahi
    // code for the message.
    publisher->m_client.reset(avahi_client_new(
        avahi_threaded_poll_get(publisher->m_poll.get()), AvahiClientFlags{},
        [](AvahiClient*, AvahiClientState, void*) {}, nullptr, &error));
    if (!publisher->m_client) {
        *why = std::string("no mDNS daemon: ") + avahi_strerror(error);
        return nullptr;
    }
    publisher->m_group = avahi_entry_group_new(
        publisher->m_client.get(), [](AvahiEntryGroup*, AvahiEntryGroupState, void*) {}, nullptr);
    const std::string type(pemu_ui::discovery::kDeviceServiceType);
    const auto list = string_list(txt);
    // Each step runs only if the previous one succeeded. The poll thread starts last, so until
    // then only this thread touches the client and group and no lock is needed. On any failure the
    // publisher is destroyed, releasing what was made.
    if (publisher->m_group == nullptr ||
        avahi_entry_group_add_service_strlst(publisher->m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                             AvahiPublishFlags{}, name.c_str(), type.c_str(), nullptr,
                                             nullptr, port, list.get()) < 0 ||
        avahi_entry_group_commit(publisher->m_group) < 0 ||
        avahi_threaded_poll_start(publisher->m_poll.get()) < 0) {
        *why = std::string("the daemon refused the service: ") +
               avahi_strerror(avahi_client_errno(publisher->m_client.get()));
        return nullptr;
    }
    return publisher;
}

bool TxtPublisher::set_txt(const std::vector<std::string>& txt, std::string* why) {
    const std::string type(pemu_ui::discovery::kDeviceServiceType);
    const auto list = string_list(txt);
    // Once the poll thread runs, client and group calls must hold its lock.
    avahi_threaded_poll_lock(m_poll.get());
    const int updated = avahi_entry_group_update_service_txt_strlst(
        m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, m_name.c_str(), type.c_str(),
        nullptr, list.get());
    avahi_threaded_poll_unlock(m_poll.get());
    // The call returns a negative avahi error code, which avahi_strerror turns into text.
    if (updated < 0) {
        *why = std::string("the daemon refused the new record: ") + avahi_strerror(updated);
        return false;
    }
    return true;
}

TxtPublisher::~TxtPublisher() {
    if (m_poll) {
        // Stopping the thread first means no poll callback runs while the client is freed below.
        avahi_threaded_poll_stop(m_poll.get());
    }
    // The client (and the group it holds) goes before the poll it is attached to.
    m_client.reset();
    m_poll.reset();
}

} // namespace discovery_test
