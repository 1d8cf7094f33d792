/*
 * Decides from the environment whether the app starts with its sample workspace.
 */
#include "app/LaunchConfig.h"

#include "support/Env.h"

namespace remote::app {

bool sample_mode_requested() {
    auto value = support::env_text("PEMU_REMOTE_SAMPLE");
    return value.has_value() && *value == "1";
}

} // namespace remote::app
