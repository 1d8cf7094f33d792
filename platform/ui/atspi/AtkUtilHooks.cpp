#include "platform/ui/atspi/AtkUtilHooks.h"

#include <map>
#include <string>
#include <utility>

#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace pemu_ui::atspi {

namespace {

AtkObject* g_root = nullptr;

struct Hook {
    guint signal_id = 0;
    gulong hook_id = 0;
};
std::map<guint, Hook>& hooks() {
    static std::map<guint, Hook> table;
    return table;
}
guint g_next_listener = 1;

AtkObject* get_root() { return g_root; }
const gchar* get_toolkit_name() { return "pemu-ui"; }
const gchar* get_toolkit_version() { return "1"; }

/// "Toolkit:TypeName:signal-name" (the form the bridge registers) becomes an emission hook on
/// that type's signal. Window events ("window:activate") have no signal here and get none.
guint add_global_event_listener(GSignalEmissionHook listener, const gchar* event_type) {
    if (event_type == nullptr) {
        return 0;
    }
    gchar** parts = g_strsplit(event_type, ":", 3);
    guint id = 0;
    if (parts[0] != nullptr && parts[1] != nullptr && parts[2] != nullptr) {
        const GType type = g_type_from_name(parts[1]);
        if (type != 0) {
            // Signals are looked up on a loaded class or interface.
            if (G_TYPE_IS_INTERFACE(type)) {
                g_type_default_interface_ref(type);
            } else if (G_TYPE_IS_CLASSED(type)) {
                g_type_class_ref(type);
            }
            const guint signal_id = g_signal_lookup(parts[2], type);
            if (signal_id != 0) {
                const gulong hook = g_signal_add_emission_hook(signal_id, 0, listener, g_strdup(event_type), g_free);
                id = g_next_listener++;
                hooks()[id] = Hook{signal_id, hook};
            }
        }
    }
    g_strfreev(parts);
    return id;
}

void remove_global_event_listener(guint listener_id) {
    const auto it = hooks().find(listener_id);
    if (it != hooks().end()) {
        g_signal_remove_emission_hook(it->second.signal_id, it->second.hook_id);
        hooks().erase(it);
    }
}

} // namespace

void install_util_hooks(AtkObject* root) {
    g_root = root;
    auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
    util->get_root = get_root;
    util->get_toolkit_name = get_toolkit_name;
    util->get_toolkit_version = get_toolkit_version;
    util->add_global_event_listener = add_global_event_listener;
    util->remove_global_event_listener = remove_global_event_listener;
    // The interfaces whose signals the bridge listens to must be known by name first.
    for (GType type : {ATK_TYPE_OBJECT, ATK_TYPE_COMPONENT, ATK_TYPE_ACTION, ATK_TYPE_TEXT, ATK_TYPE_EDITABLE_TEXT,
                       ATK_TYPE_VALUE, ATK_TYPE_SELECTION, ATK_TYPE_TABLE, ATK_TYPE_DOCUMENT, ATK_TYPE_WINDOW}) {
        (void)type;
    }
}

} // namespace pemu_ui::atspi
