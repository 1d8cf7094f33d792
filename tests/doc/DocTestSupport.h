#pragma once

// Small helpers shared by the connection-document tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/ConnectionProfile.h"
#include "platform/doc/Document.h"

namespace remote::doc::test {

inline actions::ConnectionProfile profile(std::string name,
                                          actions::ConnectionKind kind = actions::ConnectionKind::Ssh,
                                          std::string host = "host.lab") {
    actions::ConnectionProfile p;
    p.id = support::Uuid::new_v4();
    p.name = std::move(name);
    p.kind = kind;
    p.host = std::move(host);
    p.port = actions::default_port(kind);
    return p;
}

/// The keys of the map operations (puts, object creations, deletes) in the changes logged
/// after the first `from` changes, in order.
inline std::vector<std::string> map_op_keys(const pemu_ui::doc::Document& document, std::size_t from) {
    std::vector<std::string> keys;
    const auto& changes = document.changes();
    for (std::size_t i = from; i < changes.size(); ++i) {
        for (const auto& op : changes[i].ops) {
            using pemu_ui::doc::OpAction;
            if (op.action == OpAction::Put || op.action == OpAction::MakeMap ||
                op.action == OpAction::MakeText || op.action == OpAction::Delete) {
                keys.push_back(op.key);
            }
        }
    }
    return keys;
}

/// Exchanges every change between two replicas so that both hold the same history.
inline void exchange(pemu_ui::doc::Document& a, pemu_ui::doc::Document& b) {
    (void)a.commit();
    (void)b.commit();
    const auto from_a = a.changes_after(b.version());
    const auto from_b = b.changes_after(a.version());
    ASSERT_TRUE(b.apply_changes(from_a).has_value());
    ASSERT_TRUE(a.apply_changes(from_b).has_value());
}

} // namespace remote::doc::test
