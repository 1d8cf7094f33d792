/*
 * Keeps a local list of profiles that the window edits at once through save, toggle_favorite,
 * remove and set_last_used, each reporting what changed or the action for the caller to dispatch.
 * synchronise then reads the document with read_profiles and either seeds an empty document from
 * the list (first run only) or replaces the list with what the document holds. m_synchronised is
 * the shared state: it selects the seeding branch, lets an unchanged document cost nothing, and
 * decides whether a vanished session connection ends the session.
 */
#include "doc/ConnectionMirror.h"

#include <algorithm>
#include <utility>

#include "actions/ConnectionOrder.h"
#include "doc/ConnectionDocument.h"

namespace remote::doc {

using actions::ConnectionId;
using actions::ConnectionProfile;

// list_order yields indices into `profiles`, so the front index is the first connection shown; it
// is empty when no profile matches `search_text`.
std::optional<ConnectionId> first_in_list_order(const std::vector<ConnectionProfile>& profiles,
                                                std::string_view search_text) {
    const auto order = actions::list_order(profiles, search_text);
    if (order.empty()) {
        return std::nullopt;
    }
    return profiles[order.front()].id;
}

ConnectionMirror::ConnectionMirror(std::vector<ConnectionProfile> initial) : m_profiles(std::move(initial)) {}

// Linear search returning the first profile with `id`; the pointer stays usable only until
// m_profiles is next changed.
const ConnectionProfile* ConnectionMirror::find(const ConnectionId& id) const {
    const auto it = std::find_if(m_profiles.begin(), m_profiles.end(),
                                 [&](const ConnectionProfile& p) { return p.id == id; });
    return it == m_profiles.end() ? nullptr : &*it;
}

ConnectionProfile* ConnectionMirror::find_mut(const ConnectionId& id) {
    const auto it = std::find_if(m_profiles.begin(), m_profiles.end(),
                                 [&](const ConnectionProfile& p) { return p.id == id; });
    return it == m_profiles.end() ? nullptr : &*it;
}

SyncOutcome ConnectionMirror::synchronise(pemu_ui::doc::Document& document,
                                          std::optional<ConnectionId>& selection,
                                          std::string_view search_text,
                                          const std::optional<ConnectionId>& session_connection) {
    SyncOutcome outcome;
    std::vector<ConnectionProfile> read = read_profiles(document);
    // Seeding happens only before any synchronisation and only into an empty document; the mirror
    // is kept and the selection is left untouched. With an empty mirror nothing is written, but
    // the commit still runs and the mirror counts as synchronised.
    if (!m_synchronised && read.empty()) {
        // This is how the initial list (the sample workspace) reaches an empty document.
        // A failed write is dropped; the next synchronisation shows what the document holds.
        for (const auto& profile : m_profiles) {
            (void)upsert_profile(document, profile);
        }
        (void)document.commit();
        m_synchronised = true;
        outcome.dirty = true;
        outcome.seeded = true;
        return outcome;
    }
    // Whole-list equality: any difference in any field or in order takes the replacing path below.
    if (m_synchronised && read == m_profiles) {
        return outcome;
    }
    // Captured before m_synchronised is set, so the first synchronisation against a non-empty
    // document never asks to end a session.
    const bool was_synchronised = m_synchronised;
    m_profiles = std::move(read);
    // A selection removed by another replica falls back to the first visible connection, or none
    // when the search matches nothing.
    if (!selection || find(*selection) == nullptr) {
        selection = first_in_list_order(m_profiles, search_text);
    }
    if (was_synchronised && session_connection && find(*session_connection) == nullptr) {
        outcome.end_session = true;
    }
    m_synchronised = true;
    outcome.dirty = true;
    return outcome;
}

actions::UpsertConnection ConnectionMirror::save(ConnectionProfile built) {
    // Copying the stored favourite, presence and last use keeps a form save from resetting them,
    // matching what an upsert does in the document.
    if (ConnectionProfile* existing = find_mut(built.id)) {
        built.favorite = existing->favorite;
        built.presence = existing->presence;
        built.last_used = existing->last_used;
        *existing = built;
    } else {
        m_profiles.push_back(built);
    }
    return actions::upsert_of(built);
}

std::optional<actions::SetFavorite> ConnectionMirror::toggle_favorite(const ConnectionId& id) {
    ConnectionProfile* profile = find_mut(id);
    if (profile == nullptr) {
        return std::nullopt;
    }
    // The action carries the resulting flag rather than a toggle, so applying it twice gives the
    // same state.
    profile->favorite = !profile->favorite;
    return actions::SetFavorite{id, profile->favorite};
}

bool ConnectionMirror::remove(const ConnectionId& id) {
    const auto it = std::find_if(m_profiles.begin(), m_profiles.end(),
                                 [&](const ConnectionProfile& p) { return p.id == id; });
    if (it == m_profiles.end()) {
        return false;
    }
    // Erases only the first match; ids read from the document are already merged to one entry
    // each.
    m_profiles.erase(it);
    return true;
}

bool ConnectionMirror::set_last_used(const ConnectionId& id, std::string last_used) {
    ConnectionProfile* profile = find_mut(id);
    if (profile == nullptr) {
        return false;
    }
    // Fails without effect when the id is unknown, so a stale id never adds a profile.
    profile->last_used = std::move(last_used);
    return true;
}

} // namespace remote::doc
