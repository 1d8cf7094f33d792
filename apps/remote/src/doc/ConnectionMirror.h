#pragma once

// The application's in-memory copy of the saved connections and its synchronisation with
// the document. The window edits the mirror at once (optimistic edits) and each
// synchronisation replaces it with what the document holds. UI thread only.

#include <optional>
#include <string_view>
#include <vector>

#include "actions/ConnectionProfile.h"
#include "actions/RemoteAction.h"
#include "platform/doc/Document.h"

namespace remote::doc {

/// What a synchronisation did, for the caller to act on.
struct SyncOutcome {
    /// The window must repaint (the mirror changed, or the first synchronisation happened).
    bool dirty = false;
    /// The mirror was written into an empty document (first synchronisation only).
    bool seeded = false;
    /// The live session's connection is no longer saved: end the session as by Disconnect.
    bool end_session = false;
};

class ConnectionMirror {
  public:
    /// A mirror holding `initial` (the sample workspace, or nothing), not yet synchronised.
    explicit ConnectionMirror(std::vector<actions::ConnectionProfile> initial = {});

    [[nodiscard]] const std::vector<actions::ConnectionProfile>& profiles() const { return m_profiles; }
    /// True once a synchronisation has completed.
    [[nodiscard]] bool synchronised() const { return m_synchronised; }
    /// True until the first synchronisation has completed.
    [[nodiscard]] bool document_pending() const { return !m_synchronised; }

    /// The profile with `id`, or null.
    [[nodiscard]] const actions::ConnectionProfile* find(const actions::ConnectionId& id) const;

    /// Synchronises with `document`:
    /// - first time, with an empty document: writes every mirror profile into it (in mirror
    ///   order) and commits, leaving the mirror as it is;
    /// - synchronised and equal to the document: nothing at all (not dirty);
    /// - otherwise the mirror becomes the document's list; `selection` stays when the mirror
    ///   still holds it, else becomes the first connection of the List page's order for
    ///   `search_text` (or none); when the mirror had been synchronised before and
    ///   `session_connection` is no longer held, the outcome asks to end the session.
    SyncOutcome synchronise(pemu_ui::doc::Document& document, std::optional<actions::ConnectionId>& selection,
                            std::string_view search_text,
                            const std::optional<actions::ConnectionId>& session_connection);

    /// Saving the form: `built` (the profile built from the form) takes the mirror's
    /// favourite, presence and last use when the mirror holds its id; the mirror entry is
    /// replaced (or appended). Returns the action to dispatch.
    actions::UpsertConnection save(actions::ConnectionProfile built);

    /// Flips the favourite flag of the connection and returns the action to dispatch, or
    /// nothing when the mirror does not hold the connection.
    std::optional<actions::SetFavorite> toggle_favorite(const actions::ConnectionId& id);

    /// Removes the connection at once (a confirmed delete, ahead of the document); returns
    /// false when the mirror does not hold it.
    bool remove(const actions::ConnectionId& id);

    /// Sets the last-use text of a connection (for example "just now" when a session starts);
    /// returns false when the mirror does not hold it.
    bool set_last_used(const actions::ConnectionId& id, std::string last_used);

  private:
    actions::ConnectionProfile* find_mut(const actions::ConnectionId& id);

    std::vector<actions::ConnectionProfile> m_profiles;
    bool m_synchronised = false;
};

/// The selection the List page starts with for `profiles` and `search_text`: the first
/// connection in its order, or none when no connection matches.
std::optional<actions::ConnectionId>
first_in_list_order(const std::vector<actions::ConnectionProfile>& profiles, std::string_view search_text);

} // namespace remote::doc
