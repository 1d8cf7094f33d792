#pragma once

// The saved connections inside the replicated document: the layout, the edits each document
// action makes, and reading profiles back. UI thread (the document's thread).
//
// Layout: root "connections" is a map from the connection id text to one map per
// connection holding "name" (a text object), "host", "port" (signed integer), "user",
// "kind", "auth", "last_used", "presence", "group" (strings) and "favorite" (boolean).
// Other keys of the document are neither read nor removed.

#include <string_view>
#include <vector>

#include "actions/ConnectionProfile.h"
#include "actions/RemoteAction.h"
#include "doc/StoredConnections.h"
#include "platform/doc/Document.h"
#include "support/Result.h"

namespace remote::doc {

/// The saved connections, in ascending key order. Concurrent objects that replicas created at
/// the same key are read together, and one id stored under several text forms is one
/// connection. Malformed content never fails a read:
/// a key that is not a UUID text or whose value is not a map is skipped, a value of the
/// wrong type reads as empty or default, a port is reduced to its low 16 bits. Nothing is
/// created by reading.
std::vector<actions::ConnectionProfile> read_profiles(const pemu_ui::doc::Document& document);

/// Writes every field of `profile` into its connection, under the key it is stored under
/// (any text form of the id), creating the connections map and the connection's map (under
/// the canonical id text) when needed. The name is written as the difference of texts; every
/// other field is written only when the stored value differs, so saving an unchanged
/// profile writes nothing. Fails only when an object cannot be created; a failed scalar
/// write is dropped (the next read shows what the document holds).
support::Result<void> upsert_profile(pemu_ui::doc::Document& document,
                                     const actions::ConnectionProfile& profile);

/// Applies one document action (without committing). An upsert keeps the stored favourite,
/// presence and last use of an existing connection; rename and favourite do nothing for a
/// connection that is gone (they never create one); delete of a missing connection is not
/// an error. Fails only when an object cannot be created.
support::Result<void> apply_action(pemu_ui::doc::Document& document, const actions::RemoteAction& action);

} // namespace remote::doc
