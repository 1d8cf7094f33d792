#pragma once

// Reads what a desktop sees of a program's top-level X window, with Xlib kept out of the tests'
// own files (its macros clash with ordinary C++ names).

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace test_support {

struct X11WindowIdentity {
    /// WM_CLASS: the instance name and the class name.
    std::string res_name;
    std::string res_class;
    /// Width and height of each picture in _NET_WM_ICON.
    std::vector<std::pair<unsigned long, unsigned long>> icon_sizes;
};

/// The identity of the top-level window whose _NET_WM_PID is `pid` on the X display
/// `display_name`, or nothing while there is none.
std::optional<X11WindowIdentity> read_window_identity(const std::string& display_name, pid_t pid);

} // namespace test_support
