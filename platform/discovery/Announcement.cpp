/*
 * Publishes the device as a DNS-SD service through Avahi and keeps the registration going across
 * name collisions, host-name changes and loss of the daemon. `publish` builds a heap `State` with
 * the name, TXT record and port, then opens an `AvahiSession` whose hooks call into that state.
 * Registration happens when the client reports it is running. Because `State` lives on the heap,
 * the pointer captured by the hooks and passed to the entry-group callback stays valid when the
 * `Announcement` is moved. The accessors read the state under the session lock.
 */
#include "platform/discovery/Announcement.h"

#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include "platform/discovery/AvahiSession.h"
#include "support/Utf8.h"

namespace pemu_ui::discovery {

namespace {

/// DNS-SD instance names are one DNS label.
constexpr std::size_t kMaxInstanceNameBytes = 63;
/// Collisions resolved in a row before giving up: each picks the next alternative name.
constexpr int kMaxRenames = 64;

// Invalid UTF-8 is repaired first. A name longer than one label is then cut at the boundary
// `floor_utf8_boundary` returns at or below 63 bytes.
std::string instance_name(std::string_view requested) {
    std::string name = support::repair_utf8(requested);
    std::size_t end = name.size();
    if (end > kMaxInstanceNameBytes) {
        end = support::floor_utf8_boundary(name, kMaxInstanceNameBytes);
    }
    name.resize(end);
    return name;
}

} // namespace

/// Everything the announcing thread touches; guarded by the session lock once it runs.
struct Announcement::State {
    std::string name;
    std::string txt;
    std::uint16_t port = 0;
    AvahiEntryGroup* group = nullptr; // released by the client
    bool established = false;
    // Consecutive renames. It resets to zero once the group is established, so the limit of 64
    // applies to each run of collisions.
    int renames = 0;
    std::string failure; // why the last registration was refused, for `publish`
    std::unique_ptr<AvahiSession> session; // reset first by the destructor

    void register_service(AvahiClient* client);
    void add_and_commit();
    void rename();
    static void group_changed(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
};

void Announcement::State::register_service(AvahiClient* client) {
    // The group is created once per client and then reused. `on_lost` clears it, so the next
    // client gets a new group.
    if (group == nullptr) {
        group = avahi_entry_group_new(client, &State::group_changed, this);
        if (group == nullptr) {
            failure = std::string("the mDNS daemon refused the announcement: ") + avahi_strerror(avahi_client_errno(client));
            return;
        }
    }
    // Only an empty group is filled, so a repeated running notification does not add the service
    // twice.
    if (avahi_entry_group_is_empty(group) != 0) {
        add_and_commit();
    }
}

void Announcement::State::add_and_commit() {
    const std::string type(kDeviceServiceType);
    // On a local collision, the next alternative name is tried right away after resetting the
    // group. Once 64 renames are used up, the collision code, being negative, falls into the
    // refusal branch below.
    for (;;) {
        const int added = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{},
                                                        name.c_str(), type.c_str(), nullptr, nullptr, port,
                                                        txt.c_str(), nullptr);
        if (added == AVAHI_ERR_COLLISION && renames < kMaxRenames) {
            rename();
            avahi_entry_group_reset(group);
            continue;
        }
        if (added < 0) {
            failure = std::string("the mDNS daemon refused the announcement: ") + avahi_strerror(added);
            return;
        }
        break;
    }
    const int committed = avahi_entry_group_commit(group);
    if (committed < 0) {
        failure = std::string("the mDNS daemon refused the announcement: ") + avahi_strerror(committed);
        return;
    }
    // A successful commit clears an earlier refusal, so `publish` no longer reports it.
    failure.clear();
}

// If Avahi offers no alternative, the name stays as it is, but the attempt still counts toward the
// limit.
void Announcement::State::rename() {
    char* alternative = avahi_alternative_service_name(name.c_str());
    if (alternative != nullptr) {
        name = alternative;
        avahi_free(alternative);
    }
    ++renames;
}

void Announcement::State::group_changed(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    auto* announcement = static_cast<State*>(self);
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        announcement->established = true;
        announcement->renames = 0;
        return;
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Another host announces this name: move to the next alternative ("Name #2", ...).
        announcement->established = false;
        // With the renames used up, the service stays unannounced and `established` stays false.
        if (announcement->renames >= kMaxRenames) {
            return;
        }
        announcement->rename();
        avahi_entry_group_reset(group);
        announcement->add_and_commit();
        return;
    case AVAHI_ENTRY_GROUP_FAILURE:
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        announcement->established = false;
        return;
    }
}

support::Result<Announcement> Announcement::publish(std::string_view name, const pemu_endpoint::EndpointId& endpoint,
                                                    std::uint16_t port) {
    auto state = std::make_unique<State>();
    state->name = instance_name(name);
    // Checked after trimming, so a name made only of characters that repair or trimming removes is
    // refused here.
    if (state->name.empty()) {
        return support::fail("A device announcement needs a name.");
    }
    if (port == 0) {
        return support::fail("A device announcement needs the port the device listens on.");
    }
    // The TXT record is a single "key=value" string carrying the endpoint id.
    state->txt = std::string(kEndpointTxtKey) + "=" + endpoint.to_string();
    state->port = port;

    // The hooks capture a raw pointer. This holds because the session is owned by `State` and the
    // destructor stops it before `State` goes away.
    State* self = state.get();
    AvahiSession::Hooks hooks;
    hooks.on_running = [self](AvahiClient* client) { self->register_service(client); };
    hooks.on_host_changing = [self](AvahiClient* /*client*/) {
        // The host's own name is being settled: services wait and are registered again
        // once the daemon runs.
        self->established = false;
        if (self->group != nullptr) {
            avahi_entry_group_reset(self->group);
        }
    };
    // The client and its groups are gone. Dropping the pointer makes the next `on_running` create
    // a fresh group.
    hooks.on_lost = [self] {
        self->group = nullptr;
        self->established = false;
    };
    auto session = AvahiSession::open(std::move(hooks));
    if (!session) {
        return support::fail("The device is not announced on the local network: " + session.error() + ".");
    }
    state->session = std::move(*session);
    {
        // The lock orders this read after any registration attempt the session thread has already
        // made.
        auto lock = state->session->lock();
        if (!state->failure.empty()) {
            std::string why = "The device is not announced on the local network: " + state->failure + ".";
            return support::fail(std::move(why));
        }
    }
    return Announcement(std::move(state));
}

Announcement::Announcement(std::unique_ptr<State> state) : m_state(std::move(state)) {}
Announcement::Announcement(Announcement&&) noexcept = default;
Announcement& Announcement::operator=(Announcement&&) noexcept = default;

// The session is stopped first, so no hook or group callback can run while `State` is being
// destroyed.
Announcement::~Announcement() {
    if (m_state) {
        // Stopping the session releases the client, which withdraws the service.
        m_state->session.reset();
    }
}

// The name can change on a collision on the session thread, hence the lock.
std::string Announcement::current_name() const {
    if (!m_state || !m_state->session) {
        return {};
    }
    auto lock = m_state->session->lock();
    return m_state->name;
}

bool Announcement::established() const {
    if (!m_state || !m_state->session) {
        return false;
    }
    auto lock = m_state->session->lock();
    return m_state->established;
}

} // namespace pemu_ui::discovery
