#pragma once

#include <string>

#include "fixtures/ScopedEnv.h"
#include "fixtures/TestSupport.h"

namespace app_test {

using test_support::ScopedEnv;

/// Points the home folder and every XDG folder at a private temporary folder for the scope of
/// a test, so neither the window built in the test nor a program it starts reads or writes the
/// user's own files (the device identity, SSH keys, trust store, settings). Live sessions are
/// off unless a test grants them, so no sample address is ever tried.
struct PrivateHome {
    test_support::TempDir dir;
    ScopedEnv home{"HOME", dir.path().c_str()};
    ScopedEnv state{"XDG_STATE_HOME", (dir.path() + "/state").c_str()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() + "/config").c_str()};
    ScopedEnv data{"XDG_DATA_HOME", (dir.path() + "/data").c_str()};
    ScopedEnv cache{"XDG_CACHE_HOME", (dir.path() + "/cache").c_str()};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", nullptr};
    ScopedEnv no_live{"REMOTE_LIVE_SESSIONS", nullptr};
};

} // namespace app_test
