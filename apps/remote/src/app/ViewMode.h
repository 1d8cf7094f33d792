#pragma once

#include <cstdint>
#include <optional>

#include "actions/ConnectionProfile.h"

namespace remote::app {

/// The page the window shows.
struct ViewMode {
    enum class Page : std::uint8_t { List, NewConnection, EditConnection, Session };
    Page page = Page::List;
    /// The connection an EditConnection or Session page is about.
    std::optional<actions::ConnectionId> connection;

    static ViewMode list() { return {}; }
    static ViewMode new_connection() { return {Page::NewConnection, std::nullopt}; }
    static ViewMode edit(const actions::ConnectionId& id) { return {Page::EditConnection, id}; }
    static ViewMode session(const actions::ConnectionId& id) { return {Page::Session, id}; }
    friend bool operator==(const ViewMode&, const ViewMode&) = default;
};

} // namespace remote::app
