/*
 * Implements the ATK objects that stand for the nodes of an AccessSnapshot, plus the application
 * object above the root. Every object is a NodeObject that holds only a host, a key, a role and
 * whether the node has a numeric id, and each callback asks the host for the node's current
 * FlatNode by key; when the host is gone or the key has left the snapshot, the callbacks answer
 * with empty text, no children or a defunct state. The GType an object gets depends on its role
 * and on whether it has an id: this decides which of the Component, Action, Text, EditableText and
 * Window interfaces it offers, and the choice is fixed when the object is made. Actions and edits
 * are routed to the host's act, which only works for nodes with an id.
 */
#include "platform/ui/atspi/AtkNodes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/ui/TextBoundaries.h"

// GLib's type macros are C casts; the bridge's GObject code lives in this file alone.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace pemu_ui::atspi {

namespace {

// The instance layout of every registered type: the AtkObject comes first so a GObject pointer can
// be cast to it. The role and the id flag are copied at creation and never refreshed, so they need
// not be looked up per call.
struct NodeObject {
    AtkObject parent;
    NodeHost* host;
    std::uint64_t key;
    AccessRole role;
    bool bound;
};

// A cast only; every pointer passed here must be an instance of one of the types registered below.
NodeObject* self(gpointer object) { return static_cast<NodeObject*>(object); }

// Each call through the host's node() also marks the tree as seen by a client, which lets later
// window changes trigger rebuilds. A detached object has a null host and so reads as a missing
// node.
const FlatNode* data(gpointer object) {
    NodeObject* node = self(object);
    return node->host != nullptr ? node->host->node(node->key) : nullptr;
}

// The pointer refers to the string inside the snapshot's node, so it stays valid only while that
// snapshot holds the node.
const char* text_or_empty(const std::optional<std::string>& text) { return text ? text->c_str() : ""; }

// ---- AtkObject -------------------------------------------------------------------------------

const gchar* node_get_name(AtkObject* object) {
    const FlatNode* node = data(object);
    return node ? text_or_empty(node->data.label) : "";
}

const gchar* node_get_description(AtkObject* object) {
    const FlatNode* node = data(object);
    return node ? text_or_empty(node->data.description) : "";
}

AtkObject* node_get_parent(AtkObject* object) {
    const FlatNode* node = data(object);
    // For the root, the parent key is kApplicationKey, and the host maps that key to the
    // application object.
    return node ? self(object)->host->object(node->parent) : nullptr;
}

std::vector<std::uint64_t> children_of(AtkObject* object) {
    NodeObject* node = self(object);
    // The first call can make the host build the tree; a detached object reports no children.
    return node->host != nullptr ? node->host->children(node->key) : std::vector<std::uint64_t>{};
}

gint node_get_n_children(AtkObject* object) { return static_cast<gint>(children_of(object).size()); }

AtkObject* node_ref_child(AtkObject* object, gint index) {
    const auto children = children_of(object);
    if (index < 0 || static_cast<std::size_t>(index) >= children.size()) {
        return nullptr;
    }
    AtkObject* child = self(object)->host->object(children[static_cast<std::size_t>(index)]);
    // ATK expects ref_child to return a new reference; the host keeps its own reference in its
    // object table.
    return child ? ATK_OBJECT(g_object_ref(child)) : nullptr;
}

gint node_get_index_in_parent(AtkObject* object) {
    const FlatNode* node = data(object);
    if (!node) {
        return -1;
    }
    // For the root, the siblings are those of kApplicationKey, which is the root alone, so the
    // root's index is 0.
    const auto siblings = self(object)->host->children(node->parent);
    const auto it = std::find(siblings.begin(), siblings.end(), self(object)->key);
    return it == siblings.end() ? -1 : static_cast<gint>(it - siblings.begin());
}

// The role saved at creation is safe to use, because a node whose role changes gets a new key and
// therefore a new object.
AtkRole node_get_role(AtkObject* object) { return atk_role_for(self(object)->role); }

bool is_focusable(AccessRole role) {
    switch (role) {
    case AccessRole::Button:
    case AccessRole::ToggleButton:
    case AccessRole::RadioButton:
    case AccessRole::TextField:
    case AccessRole::PasswordField:
    case AccessRole::ListItem:
    case AccessRole::Terminal:
    case AccessRole::RemoteScreen: return true;
    default: return false;
    }
}

// A detached object, or one whose key is no longer in the snapshot, reports DEFUNCT alone.
AtkStateSet* node_ref_state_set(AtkObject* object) {
    AtkStateSet* set = atk_state_set_new();
    const FlatNode* found = data(object);
    if (!found) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    const AccessNode& node = found->data;
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    // A node is on screen when the last paint gave it bounds; the window itself always is.
    if (node.bounds || node.role == AccessRole::Window) {
        atk_state_set_add_state(set, ATK_STATE_SHOWING);
    }
    // The frame is active while the window has the keyboard focus, as readers expect of the
    // window they are in.
    if (node.role == AccessRole::Window && self(object)->host->window_active()) {
        atk_state_set_add_state(set, ATK_STATE_ACTIVE);
    }
    // Only nodes with an id can be acted on, since act refuses a node without one, so only those
    // are offered as focusable.
    if (self(object)->bound && is_focusable(node.role)) {
        atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
    }
    if (node.focused) {
        atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    }
    if (node.role == AccessRole::ListItem) {
        atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
    }
    if (node.selected) {
        atk_state_set_add_state(set, ATK_STATE_SELECTED);
    }
    // An optional toggle state: present means the node can be checked, and its value tells whether
    // it is checked now.
    if (node.toggled) {
        atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
        if (*node.toggled) {
            atk_state_set_add_state(set, ATK_STATE_CHECKED);
        }
    }
    if (node.expanded) {
        atk_state_set_add_state(set, ATK_STATE_EXPANDABLE);
        if (*node.expanded) {
            atk_state_set_add_state(set, ATK_STATE_EXPANDED);
        }
    }
    if (node.modal) {
        atk_state_set_add_state(set, ATK_STATE_MODAL);
    }
    if (node.role == AccessRole::TextField || node.role == AccessRole::PasswordField) {
        atk_state_set_add_state(set, ATK_STATE_EDITABLE);
        atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
    }
    return set;
}

// The strings are copied with g_strdup, so the caller can free the list with ATK's attribute-set
// free function without touching the snapshot.
AtkAttributeSet* with_attribute(AtkAttributeSet* set, const char* name, const std::string& value) {
    auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    attribute->name = g_strdup(name);
    attribute->value = g_strdup(value.c_str());
    return g_slist_append(set, attribute);
}

AtkAttributeSet* node_get_attributes(AtkObject* object) {
    const FlatNode* node = data(object);
    if (!node) {
        return nullptr;
    }
    AtkAttributeSet* set = nullptr;
    // The text id lets automation address a node the same way the control socket does.
    if (node->data.id) {
        set = with_attribute(set, "id", *node->data.id);
    }
    // A row's value is text (a connection's target, a device's endpoint), not a number.
    if (node->data.role == AccessRole::ListItem && node->data.value) {
        set = with_attribute(set, "value", *node->data.value);
    }
    return set;
}

// Only the base type gets a class_init; the derived types pass none and so keep these virtual
// functions through the parent class they inherit.
void node_class_init(gpointer klass, gpointer /*data*/) {
    auto* object_class = static_cast<AtkObjectClass*>(klass);
    object_class->get_name = node_get_name;
    object_class->get_description = node_get_description;
    object_class->get_parent = node_get_parent;
    object_class->get_n_children = node_get_n_children;
    object_class->ref_child = node_ref_child;
    object_class->get_index_in_parent = node_get_index_in_parent;
    object_class->get_role = node_get_role;
    object_class->ref_state_set = node_ref_state_set;
    object_class->get_attributes = node_get_attributes;
}

// ---- the application ---------------------------------------------------------------------------

const gchar* app_get_name(AtkObject* object) {
    NodeHost* host = self(object)->host;
    // The name belongs to the bridge's options, so the pointer lasts as long as the bridge does.
    return host ? host->application_name().c_str() : "";
}
AtkObject* app_get_parent(AtkObject* /*object*/) { return nullptr; }
gint app_get_index_in_parent(AtkObject* /*object*/) { return -1; }
AtkRole app_get_role(AtkObject* /*object*/) { return ATK_ROLE_APPLICATION; }
// An empty state set, so the application object claims no state.
AtkStateSet* app_ref_state_set(AtkObject* /*object*/) { return atk_state_set_new(); }

// The child callbacks are the node ones: the application's key is kApplicationKey, so it has one
// child, the root, and no children when there is no tree.
void app_class_init(gpointer klass, gpointer /*data*/) {
    auto* object_class = static_cast<AtkObjectClass*>(klass);
    object_class->get_name = app_get_name;
    object_class->get_parent = app_get_parent;
    object_class->get_n_children = node_get_n_children;
    object_class->ref_child = node_ref_child;
    object_class->get_index_in_parent = app_get_index_in_parent;
    object_class->get_role = app_get_role;
    object_class->ref_state_set = app_ref_state_set;
}

// ---- Component ---------------------------------------------------------------------------------

/// The node's bounds in the coordinates ATK asks for; none while it is not on screen.
std::optional<Rect> extents(gpointer object, AtkCoordType coords) {
    // Not being on screen means the last paint gave no bounds; callers then return -1 positions
    // and zero sizes.
    const FlatNode* node = data(object);
    if (!node || !node->data.bounds) {
        return std::nullopt;
    }
    Rect r = *node->data.bounds;
    Point origin{0, 0};
    // Bounds are relative to the window, so screen coordinates add the window's origin: bounds x0
    // = 10 with the window at x = 100 give 110.
    if (coords == ATK_XY_SCREEN) {
        origin = self(object)->host->window_origin();
    } else if (coords == ATK_XY_PARENT) {
        const FlatNode* parent = self(object)->host->node(node->parent);
        if (parent && parent->data.bounds) {
            // Parent coordinates subtract the parent's corner: a node at x0 = 50 inside a parent
            // at x0 = 40 gives 10. When the parent has no bounds, window coordinates are used
            // instead.
            origin = Point{-parent->data.bounds->x0, -parent->data.bounds->y0};
        }
    }
    return Rect{r.x0 + origin.x, r.y0 + origin.y, r.x1 + origin.x, r.y1 + origin.y};
}

void component_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                           AtkCoordType coords) {
    const auto r = extents(component, coords);
    // Positions are rounded to the nearest integer with lround, so 10.5 becomes 11; null
    // out-pointers are skipped.
    const auto put = [](gint* out, double value) {
        if (out != nullptr) {
            *out = static_cast<gint>(std::lround(value));
        }
    };
    put(x, r ? r->x0 : -1);
    put(y, r ? r->y0 : -1);
    put(width, r ? r->width() : 0);
    put(height, r ? r->height() : 0);
}

AtkObject* component_ref_accessible_at_point(AtkComponent* component, gint x, gint y, AtkCoordType coords) {
    // The deepest child on screen under the point, last painted (last in order) first.
    const auto children = children_of(ATK_OBJECT(component));
    // Going from the last child to the first means that among overlapping siblings, the one
    // painted on top wins.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        AtkObject* child = self(component)->host->object(*it);
        const auto r = child ? extents(child, coords) : std::nullopt;
        if (r && r->contains(Point{static_cast<double>(x), static_cast<double>(y)})) {
            // A child that contains the point but has no deeper hit is returned itself, with a new
            // reference; when no child matches, the result is null, even if this node contains the
            // point.
            AtkObject* deeper = component_ref_accessible_at_point(ATK_COMPONENT(child), x, y, coords);
            return deeper ? deeper : ATK_OBJECT(g_object_ref(child));
        }
    }
    return nullptr;
}

bool act(gpointer object, SemanticActionKind kind, std::string value = {}) {
    NodeObject* node = self(object);
    // A detached object, or one for a node without an id, cannot act; the host also refuses keys
    // that have no id.
    if (node->host == nullptr || !node->bound) {
        return false;
    }
    return node->host->act(node->key, SemanticAction{kind, std::move(value)});
}

gboolean component_grab_focus(AtkComponent* component) { return act(component, SemanticActionKind::Focus); }
// The scroll type is ignored: every request becomes the same scroll-into-view action.
gboolean component_scroll_to(AtkComponent* component, AtkScrollType /*type*/) {
    return act(component, SemanticActionKind::ScrollIntoView);
}
AtkLayer component_get_layer(AtkComponent* component) {
    const AccessRole role = self(component)->role;
    // Frames and dialogs are reported on the window layer, and every other role on the widget
    // layer.
    return role == AccessRole::Window || role == AccessRole::Dialog ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

void component_init(gpointer iface, gpointer /*data*/) {
    auto* component = static_cast<AtkComponentIface*>(iface);
    component->get_extents = component_get_extents;
    component->ref_accessible_at_point = component_ref_accessible_at_point;
    component->grab_focus = component_grab_focus;
    component->scroll_to = component_scroll_to;
    component->get_layer = component_get_layer;
}

// ---- Action ------------------------------------------------------------------------------------

/// The actions a node offers, the default first.
std::vector<SemanticActionKind> actions_of(gpointer object) {
    // The list depends on the role alone. Index 0 is the default: for a toggle button, 0 is
    // Activate and 1 is Toggle, and index 2 is out of range.
    const AccessRole role = self(object)->role;
    if (role == AccessRole::ToggleButton || role == AccessRole::RadioButton) {
        return {SemanticActionKind::Activate, SemanticActionKind::Toggle};
    }
    return {SemanticActionKind::Activate};
}

gboolean action_do_action(AtkAction* action, gint index) {
    const auto kinds = actions_of(action);
    // An index out of range does nothing and reports failure, instead of reading past the list.
    if (index < 0 || static_cast<std::size_t>(index) >= kinds.size()) {
        return FALSE;
    }
    return act(action, kinds[static_cast<std::size_t>(index)]);
}

gint action_get_n_actions(AtkAction* action) { return static_cast<gint>(actions_of(action).size()); }

const gchar* action_get_name(AtkAction* action, gint index) {
    const auto kinds = actions_of(action);
    if (index < 0 || static_cast<std::size_t>(index) >= kinds.size()) {
        return nullptr;
    }
    // The names are string literals, so the pointer outlives the call.
    return semantic_action_name(kinds[static_cast<std::size_t>(index)]).data();
}

// Actions have no descriptions; each one is reported with an empty string.
const gchar* action_get_description(AtkAction* /*action*/, gint /*index*/) { return ""; }

void action_init(gpointer iface, gpointer /*data*/) {
    auto* action = static_cast<AtkActionIface*>(iface);
    action->do_action = action_do_action;
    action->get_n_actions = action_get_n_actions;
    action->get_name = action_get_name;
    // The localized name is the same string as the plain name.
    action->get_localized_name = action_get_name;
    action->get_description = action_get_description;
}

// ---- Text and EditableText ------------------------------------------------------------------

/// The node's text: a field's value, or the read-only content of a terminal. Either is UTF-8 by
/// the time it reaches the tree.
std::string field_text(gpointer object) {
    // readable_text prefers the node's content over its value, so a terminal gives its content and
    // a field gives its value.
    const FlatNode* node = data(object);
    return node ? readable_text(node->data) : std::string();
}

// All ATK text offsets are in characters, not bytes. A length of -1 makes g_utf8_strlen stop at
// the first NUL byte.
gint char_count(const std::string& text) { return static_cast<gint>(g_utf8_strlen(text.c_str(), -1)); }

/// Clamps a character range to the text; an end of -1 means the end of the text.
std::pair<gint, gint> clamp_range(const std::string& text, gint start, gint end) {
    // On "héllo" (5 characters), start 3 with end -1 gives (3, 5), and start 7 with end 2 gives
    // (2, 2), an empty range rather than a reversed one.
    const gint count = char_count(text);
    if (end < 0 || end > count) {
        end = count;
    }
    start = std::clamp(start, 0, end);
    return {start, end};
}

gchar* substring(const std::string& text, gint start, gint end) {
    const auto [from, to] = clamp_range(text, start, end);
    // g_utf8_substring returns a newly allocated string that the ATK caller frees.
    return g_utf8_substring(text.c_str(), from, to);
}

gchar* text_get_text(AtkText* text, gint start, gint end) { return substring(field_text(text), start, end); }

gint text_get_character_count(AtkText* text) { return char_count(field_text(text)); }

// A field whose widget does not say where its caret is reports it at the end, where typing
// leaves it.
gint text_get_caret_offset(AtkText* text) {
    const std::string value = field_text(text);
    const gint count = char_count(value);
    const FlatNode* node = data(text);
    // Example: a caret reported at 9 in a 5-character field is clamped to 5, the end of the text.
    if (node == nullptr || !node->data.caret) {
        return count;
    }
    return static_cast<gint>(std::min<std::size_t>(*node->data.caret, static_cast<std::size_t>(count)));
}

gunichar text_get_character_at_offset(AtkText* text, gint offset) {
    const std::string value = field_text(text);
    // Offsets outside the text return the character 0.
    if (offset < 0 || offset >= char_count(value)) {
        return 0;
    }
    return g_utf8_get_char(g_utf8_offset_to_pointer(value.c_str(), offset));
}

/// What a reader asks for around an offset. A line runs to its '\n' (a field has one line, a
/// terminal one per row); a sentence or a paragraph is the whole text.
enum class TextUnit : std::uint8_t { Character, Word, LineWithBreakAfter, LineWithBreakBefore, Whole };

/// The character range of the line around character `at`: with the '\n' that ends it, or with
/// the one that ends the line before, as ATK's two line boundaries ask.
std::pair<gint, gint> line_around(const std::u32string& chars, gint at, TextUnit unit) {
    const auto count = static_cast<gint>(chars.size());
    gint start = at;
    // Scans back to just after the previous '\n' and forward to the next one. In "ab\ncd" at
    // offset 4, start is 3 and end is 5.
    while (start > 0 && chars[static_cast<std::size_t>(start - 1)] != U'\n') {
        --start;
    }
    gint end = at;
    while (end < count && chars[static_cast<std::size_t>(end)] != U'\n') {
        ++end;
    }
    if (unit == TextUnit::LineWithBreakAfter) {
        // Includes the '\n' that ends the line when there is one: at offset 1 in "ab\ncd" the
        // result is (0, 3), and at offset 4 it is (3, 5).
        return {start, end < count ? end + 1 : end};
    }
    // Includes the '\n' that ends the line before instead: at offset 4 the result is (2, 5), and
    // on the first line it is (0, 2).
    return {start > 0 ? start - 1 : start, end};
}

// The same conversion as the bridge's characters(): the text is decoded into one char32_t per
// character, so line scans can index by character offset.
std::u32string characters_of(const std::string& text) {
    glong count = 0;
    gunichar* chars = g_utf8_to_ucs4_fast(text.c_str(), static_cast<glong>(text.size()), &count);
    std::u32string out(reinterpret_cast<const char32_t*>(chars), static_cast<std::size_t>(count));
    g_free(chars);
    return out;
}

/// The unit around `offset`, with its character range in `start` and `end`.
gchar* text_unit_at(AtkText* text, gint offset, TextUnit unit, gint* start, gint* end) {
    const std::string value = field_text(text);
    const gint count = char_count(value);
    // Offsets outside the text are clamped. A Character request at the end then yields an empty
    // range (count, count), and Whole keeps the full range from 0 to count.
    const gint at = std::clamp(offset, 0, count);
    gint from = 0;
    gint to = count;
    if (unit == TextUnit::Character) {
        from = at;
        to = std::min(at + 1, count);
    } else if (unit == TextUnit::Word && count > 0) {
        // The editor's own word rules, so a reader's word is the one Control+arrow moves over.
        const gchar* base = value.c_str();
        // The character offset is turned into a byte offset for TextBoundaries, and the word's
        // byte range is turned back into characters. An offset at the end uses the last
        // character's word; an empty text skips this branch and keeps (0, 0).
        const auto byte = static_cast<std::size_t>(g_utf8_offset_to_pointer(base, std::min(at, count - 1)) - base);
        const auto [word_start, word_end] = TextBoundaries(value).word_at(byte);
        from = static_cast<gint>(g_utf8_pointer_to_offset(base, base + word_start));
        to = static_cast<gint>(g_utf8_pointer_to_offset(base, base + word_end));
    } else if (unit == TextUnit::LineWithBreakAfter || unit == TextUnit::LineWithBreakBefore) {
        std::tie(from, to) = line_around(characters_of(value), at, unit);
    }
    *start = from;
    *end = to;
    return substring(value, from, to);
}

gchar* text_get_string_at_offset(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start,
                                 gint* end) {
    // Sentence and paragraph granularities, and any others not listed, fall through to the whole
    // text.
    const TextUnit unit = granularity == ATK_TEXT_GRANULARITY_CHAR   ? TextUnit::Character
                          : granularity == ATK_TEXT_GRANULARITY_WORD ? TextUnit::Word
                          : granularity == ATK_TEXT_GRANULARITY_LINE ? TextUnit::LineWithBreakAfter
                                                                     : TextUnit::Whole;
    return text_unit_at(text, offset, unit, start, end);
}

gchar* text_get_text_at_offset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
    // Both word boundaries map to the same word range, and sentence boundaries fall back to the
    // whole text.
    const TextUnit unit = boundary == ATK_TEXT_BOUNDARY_CHAR ? TextUnit::Character
                          : boundary == ATK_TEXT_BOUNDARY_WORD_START || boundary == ATK_TEXT_BOUNDARY_WORD_END
                              ? TextUnit::Word
                          : boundary == ATK_TEXT_BOUNDARY_LINE_START ? TextUnit::LineWithBreakAfter
                          : boundary == ATK_TEXT_BOUNDARY_LINE_END   ? TextUnit::LineWithBreakBefore
                                                                     : TextUnit::Whole;
    return text_unit_at(text, offset, unit, start, end);
}

/// The field's selection clamped to its text, if any is left.
std::optional<std::pair<gint, gint>> selection_of(AtkText* text) {
    const FlatNode* node = data(text);
    if (node == nullptr || !node->data.text_selection) {
        return std::nullopt;
    }
    const auto [from, to] = *node->data.text_selection;
    // The size_t ends are capped at G_MAXINT before the cast to gint. Example: a selection (2, 5)
    // on a 3-character text becomes (2, 3); a reversed or empty range reports no selection.
    const auto range = clamp_range(field_text(text), static_cast<gint>(std::min<std::size_t>(from, G_MAXINT)),
                                   static_cast<gint>(std::min<std::size_t>(to, G_MAXINT)));
    return range.first < range.second ? std::optional(range) : std::nullopt;
}

gint text_get_n_selections(AtkText* text) { return selection_of(text) ? 1 : 0; }

gchar* text_get_selection(AtkText* text, gint index, gint* start, gint* end) {
    const auto range = selection_of(text);
    // Only one selection exists; any other index, or having no selection, reports (0, 0) and
    // returns null.
    if (index != 0 || !range) {
        *start = 0;
        *end = 0;
        return nullptr;
    }
    *start = range->first;
    *end = range->second;
    return substring(field_text(text), range->first, range->second);
}

void text_init(gpointer iface, gpointer /*data*/) {
    auto* text = static_cast<AtkTextIface*>(iface);
    text->get_text = text_get_text;
    text->get_character_count = text_get_character_count;
    text->get_caret_offset = text_get_caret_offset;
    text->get_character_at_offset = text_get_character_at_offset;
    text->get_string_at_offset = text_get_string_at_offset;
    text->get_text_at_offset = text_get_text_at_offset;
    text->get_n_selections = text_get_n_selections;
    text->get_selection = text_get_selection;
}

// Editing goes through the same set-value action the control socket uses, so the form sees
// it as typing: its touched flags and problems follow.
void editable_set_text_contents(AtkEditableText* text, const gchar* contents) {
    // A null string from the client sets the field to empty text.
    act(text, SemanticActionKind::SetValue, contents != nullptr ? contents : "");
}

/// The byte offset of character `offset` in `value`, clamped to the text.
std::size_t byte_offset(const std::string& value, gint offset) {
    // Example: in "héllo", character 2 is at byte 3, because é takes two bytes.
    offset = std::clamp(offset, 0, char_count(value));
    return static_cast<std::size_t>(g_utf8_offset_to_pointer(value.c_str(), offset) - value.c_str());
}

/// The first `length` bytes of `string` as whole characters: -1 means all of it, a length past
/// its end stops at the end, and a length that cuts a character leaves that character out.
/// None when the text is not UTF-8.
std::optional<std::string> inserted_text(const gchar* string, gint length) {
    const std::size_t available = std::strlen(string);
    // strlen bounds the length, so a length past the string's end stops at its end.
    std::size_t size = length < 0 ? available : std::min(available, static_cast<std::size_t>(length));
    const gchar* end = nullptr;
    if (!g_utf8_validate(string, static_cast<gssize>(size), &end)) {
        // Only a character cut at the end is forgiven; bad bytes before it refuse the insert.
        const auto valid = static_cast<std::size_t>(end - string);
        // g_utf8_get_char_validated returns (gunichar)-2 only for a sequence that is incomplete at
        // the end. Example: a length of 1 on "é" cuts the character, size becomes 0, and the
        // insert is skipped as empty.
        if (g_utf8_get_char_validated(end, static_cast<gssize>(size - valid)) != static_cast<gunichar>(-2)) {
            return std::nullopt;
        }
        size = valid;
    }
    return std::string(string, size);
}

void editable_insert_text(AtkEditableText* text, const gchar* string, gint length, gint* position) {
    // Without a position there is no way to report where the text went, so nothing is inserted.
    if (string == nullptr || position == nullptr) {
        return;
    }
    const std::optional<std::string> cut = inserted_text(string, length);
    if (!cut || cut->empty()) {
        return;
    }
    const std::string& inserted = *cut;
    std::string value = field_text(text);
    value.insert(byte_offset(value, *position), inserted);
    // The position moves past the inserted text only if the action succeeds: inserting "xy" at 1
    // in "ab" gives "axyb" and position 3. A position past the end is clamped the same way
    // byte_offset clamps it.
    if (act(text, SemanticActionKind::SetValue, value)) {
        *position = std::clamp(*position, 0, char_count(value)) + char_count(inserted);
    }
}

void editable_delete_text(AtkEditableText* text, gint start, gint end) {
    std::string value = field_text(text);
    // An end of -1 deletes to the end of the text; a reversed range becomes empty, and the field
    // is still set to its unchanged value.
    const auto [from, to] = clamp_range(value, start, end);
    const std::size_t first = byte_offset(value, from);
    value.erase(first, byte_offset(value, to) - first);
    act(text, SemanticActionKind::SetValue, value);
}

void editable_init(gpointer iface, gpointer /*data*/) {
    auto* editable = static_cast<AtkEditableTextIface*>(iface);
    editable->set_text_contents = editable_set_text_contents;
    editable->insert_text = editable_insert_text;
    editable->delete_text = editable_delete_text;
}

// ---- types -------------------------------------------------------------------------------------

enum class NodeKind : std::uint8_t {
    Plain,
    Frame,
    Actionable,
    TextField,
    ReadOnlyText,
    ActionableReadOnlyText,
};

// Every type shares NodeObject's instance size and the base class size, so self() can be used on
// any of them.
GType register_type(GType parent, const char* name, GClassInitFunc class_init) {
    return g_type_register_static_simple(parent, name, sizeof(AtkObjectClass), class_init, sizeof(NodeObject),
                                         nullptr, GTypeFlags{});
}

void add_interface(GType type, GType iface, GInterfaceInitFunc init) {
    const GInterfaceInfo info{init, nullptr, nullptr};
    g_type_add_interface_static(type, iface, &info);
}

// The types form a tree: plain (Component), then actionable (+Action), then text field (+Text,
// EditableText); frame and read-only text derive from plain, and actionable read-only text from
// actionable. All six are registered on the first call, in this order, because each derived type
// needs its parent already registered.
GType node_type(NodeKind kind) {
    // Registered once, on first use, on the UI thread.
    static const GType plain = [] {
        GType type = register_type(ATK_TYPE_OBJECT, "PemuUiAccessNode", node_class_init);
        add_interface(type, ATK_TYPE_COMPONENT, component_init);
        return type;
    }();
    static const GType actionable = [] {
        GType type = register_type(plain, "PemuUiAccessActionNode", nullptr);
        add_interface(type, ATK_TYPE_ACTION, action_init);
        return type;
    }();
    static const GType text_field = [] {
        GType type = register_type(actionable, "PemuUiAccessTextNode", nullptr);
        add_interface(type, ATK_TYPE_TEXT, text_init);
        add_interface(type, ATK_TYPE_EDITABLE_TEXT, editable_init);
        return type;
    }();
    // The window's frame sends the window events (activate, deactivate) readers follow.
    static const GType frame = [] {
        GType type = register_type(plain, "PemuUiAccessFrameNode", nullptr);
        // The Window interface has no methods to fill in; a frame needs it only so it can emit the
        // activate and deactivate signals.
        add_interface(type, ATK_TYPE_WINDOW, nullptr);
        return type;
    }();
    static const GType read_only_text = [] {
        GType type = register_type(plain, "PemuUiAccessReadOnlyTextNode", nullptr);
        add_interface(type, ATK_TYPE_TEXT, text_init);
        return type;
    }();
    static const GType actionable_read_only_text = [] {
        GType type = register_type(actionable, "PemuUiAccessActionReadOnlyTextNode", nullptr);
        add_interface(type, ATK_TYPE_TEXT, text_init);
        return type;
    }();
    switch (kind) {
    case NodeKind::Plain: return plain;
    case NodeKind::Frame: return frame;
    case NodeKind::Actionable: return actionable;
    case NodeKind::TextField: return text_field;
    case NodeKind::ReadOnlyText: return read_only_text;
    case NodeKind::ActionableReadOnlyText: return actionable_read_only_text;
    }
    return plain;
}

// A list item offers its actions only: it has no number to give, and a Value of 0 would be read
// out as one. Its value text is an attribute.
NodeKind kind_for(AccessRole role, bool bound) {
    // Example: an unbound Window becomes a Frame and can send window events; a bound Window
    // becomes Actionable and has no Window interface.
    if (role == AccessRole::Window && !bound) {
        return NodeKind::Frame;
    }
    // A terminal always offers its text; it also offers actions only when it has an id.
    if (role == AccessRole::Terminal) {
        return bound ? NodeKind::ActionableReadOnlyText : NodeKind::ReadOnlyText;
    }
    if (!bound) {
        return NodeKind::Plain;
    }
    // Every other bound role gets Actionable, including buttons, list items and labels; only the
    // two field roles become editable.
    return role == AccessRole::TextField || role == AccessRole::PasswordField ? NodeKind::TextField
                                                                              : NodeKind::Actionable;
}

} // namespace

AtkRole atk_role_for(AccessRole role) {
    switch (role) {
    case AccessRole::Window: return ATK_ROLE_FRAME;
    case AccessRole::Dialog: return ATK_ROLE_DIALOG;
    case AccessRole::Group: return ATK_ROLE_PANEL;
    case AccessRole::Toolbar: return ATK_ROLE_TOOL_BAR;
    case AccessRole::List: return ATK_ROLE_LIST;
    case AccessRole::ListItem: return ATK_ROLE_LIST_ITEM;
    case AccessRole::Button: return ATK_ROLE_PUSH_BUTTON;
    case AccessRole::ToggleButton: return ATK_ROLE_TOGGLE_BUTTON;
    case AccessRole::RadioButton: return ATK_ROLE_RADIO_BUTTON;
    case AccessRole::TextField: return ATK_ROLE_ENTRY;
    case AccessRole::Label: return ATK_ROLE_LABEL;
    case AccessRole::Heading: return ATK_ROLE_HEADING;
    case AccessRole::Terminal: return ATK_ROLE_TERMINAL;
    // A remote screen is a picture the user works in, drawn by another machine: screen readers
    // announce a canvas by its name ("Remote screen of …") and let the user enter it.
    case AccessRole::RemoteScreen: return ATK_ROLE_CANVAS;
    case AccessRole::PasswordField: return ATK_ROLE_PASSWORD_TEXT;
    }
    // Reached only for a value outside the enumerators listed above.
    return ATK_ROLE_UNKNOWN;
}

AtkObject* new_application_object(NodeHost& host) {
    static const GType type = register_type(ATK_TYPE_OBJECT, "PemuUiAccessApplication", app_class_init);
    // The object starts with the single reference from g_object_new, which the bridge holds until
    // it is destroyed.
    auto* object = static_cast<AtkObject*>(g_object_new(type, nullptr));
    NodeObject* node = self(object);
    node->host = &host;
    node->key = kApplicationKey;
    node->role = AccessRole::Window;
    node->bound = false;
    return object;
}

AtkObject* new_node_object(NodeHost& host, std::uint64_t key, AccessRole role, bool bound) {
    // The returned reference belongs to the caller; the bridge keeps it in its object table.
    auto* object = static_cast<AtkObject*>(g_object_new(node_type(kind_for(role, bound)), nullptr));
    NodeObject* node = self(object);
    node->host = &host;
    node->key = key;
    node->role = role;
    node->bound = bound;
    return object;
}

std::string readable_text(const AccessNode& node) {
    if (node.content) {
        return *node.content;
    }
    // Content wins over value; a node with neither gives empty text.
    return node.value.value_or("");
}

void notify_window_active(AtkObject* frame, bool active) {
    atk_object_notify_state_change(frame, ATK_STATE_ACTIVE, active ? TRUE : FALSE);
    // Only frame-type objects emit activate or deactivate; other objects get just the ACTIVE state
    // change.
    if (ATK_IS_WINDOW(frame)) {
        g_signal_emit_by_name(frame, active ? "activate" : "deactivate");
    }
}

void detach_object(AtkObject* object) {
    // Clearing the host first makes every later callback read a missing node, so the object
    // reports DEFUNCT even while clients still hold it.
    self(object)->host = nullptr;
    atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
}

} // namespace pemu_ui::atspi
