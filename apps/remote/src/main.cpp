// Remote: the entry point hands the application's descriptor to the toolkit's launcher.

#include <cstdlib>

#include "actions/Availability.h"
#include "app/AppDescriptor.h"
#include "platform/ui/Launch.h"

int main(int argc, char** argv) {
#if defined(REMOTE_GRANT_LIVE_SESSIONS)
    // A granted build permits live sessions the way setting the variable does, so a person who
    // opens the program from the menu can connect; a value the caller set is left as it is.
    ::setenv(remote::actions::kLiveSessionsVariable, "", 0);
#endif
    return pemu_ui::launch::run_or_exit(remote::app::app_descriptor(), argc, argv);
}
