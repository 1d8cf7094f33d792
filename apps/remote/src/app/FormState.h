#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "actions/Validation.h"
#include "app/SampleWorkspace.h"

namespace remote::app {

/// The connection form's model: the texts and choices being edited, which fields the user has
/// left, and whether a save was tried. The six text fields copy from it before every paint.
struct FormState {
    actions::ProfileForm form{.name = {}, .host = {}, .port = "22", .user = {}, .group = {}};
    bool submit_attempted = false;
    bool name_touched = false;
    bool host_touched = false;
    bool port_touched = false;

    /// Back to a new SSH profile with password login on port 22.
    void reset();
    /// The profile's values, as the form shows them.
    void load(const actions::ConnectionProfile& profile);
    /// The kind changes; the port and authentication follow it.
    void set_kind(actions::ConnectionKind kind);
    /// Fills the form from a discovered device.
    void pick_device(const DiscoveredDevice& device);
    /// Leaving field `field` (1 name, 2 host, 3 port) marks it touched.
    void touch(int field);

    /// The model text of field `field` (1 to 5).
    [[nodiscard]] const std::string& text(int field) const;
    void set_text(int field, std::string text);

    /// The form fields in Tab order for the current kind.
    [[nodiscard]] std::vector<int> tab_order() const;
    /// The field Tab moves to from `focused` (none: the name field), wrapping around.
    [[nodiscard]] int next_field(std::optional<int> focused) const;
    /// What stops a save: the form's validation problems, then each text longer than a saved
    /// connection may hold.
    [[nodiscard]] std::vector<std::string> problems() const;
    /// The problems shown now: all of them once a save was tried; before that, one about the
    /// name, host or port only once the user has left that field.
    [[nodiscard]] std::vector<std::string> shown_problems() const;
    /// The shown problems joined with " · ", as the form paints them.
    [[nodiscard]] std::string shown_messages() const;

    /// The field a save with problems focuses: the first of name, host, port whose trimmed text
    /// is empty, or the host when a device host is not an endpoint id.
    [[nodiscard]] std::optional<int> first_problem_field() const;
};

inline constexpr int kNameField = 1;
inline constexpr int kHostField = 2;
inline constexpr int kPortField = 3;
inline constexpr int kUserField = 4;
inline constexpr int kGroupField = 5;

} // namespace remote::app
