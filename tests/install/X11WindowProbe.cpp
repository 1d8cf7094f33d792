/*
 * Opens an X display, finds the top-level window whose _NET_WM_PID matches a process, and reads
 * its WM_CLASS and the sizes of the pictures in its _NET_WM_ICON. window_of scans the root's
 * children, read_icon_sizes walks the icon property, and read_window_identity joins them, closing
 * the display on every return through DisplayCloser.
 */
#include "install/X11WindowProbe.h"

#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace test_support {

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

/// The top-level X window owned by `pid` (by _NET_WM_PID), or 0.
Window window_of(Display* display, pid_t pid) {
    // Passing True makes XInternAtom return None instead of creating the atom, so no window can
    // carry it yet.
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None) {
        return 0;
    }
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    // Only the root's direct children are checked, and the first match ends the loop.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success &&
            data != nullptr) {
            // Xlib hands format-32 data back as an array of C long, so it is read as unsigned long
            // even where long is 64 bits.
            if (format == 32 && items == 1 &&
                static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                found = children[i];
            }
            XFree(data);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

/// The icon sizes in _NET_WM_ICON: width and height of each picture it holds.
std::vector<std::pair<unsigned long, unsigned long>> read_icon_sizes(Display* display, Window window) {
    std::vector<std::pair<unsigned long, unsigned long>> sizes;
    const Atom icon_atom = XInternAtom(display, "_NET_WM_ICON", True);
    if (icon_atom == None) {
        return sizes;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so a read stops after 4 MiB of property data.
    constexpr long kMaxLongs = 1 << 20;
    if (XGetWindowProperty(display, window, icon_atom, 0, kMaxLongs, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) != Success ||
        data == nullptr) {
        return sizes;
    }
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    // The property is a run of pictures, each a width, a height, then width*height pixels; a 16x16
    // then a 32x32 icon start at 0 and at 2+256=258.
    for (unsigned long at = 0; format == 32 && at + 2 <= items;) {
        const unsigned long w = values[at];
        const unsigned long h = values[at + 1];
        // A zero side or pixels running past what was read stops the walk, keeping the whole
        // pictures before it.
        if (w == 0 || h == 0 || w * h > items - at - 2) {
            break;
        }
        sizes.emplace_back(w, h);
        at += 2 + w * h;
    }
    XFree(data);
    return sizes;
}

} // namespace

std::optional<X11WindowIdentity> read_window_identity(const std::string& display_name, pid_t pid) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(display_name.c_str()));
    if (!display) {
        return std::nullopt;
    }
    const Window window = window_of(display.get(), pid);
    if (window == 0) {
        return std::nullopt;
    }
    X11WindowIdentity identity;
    XClassHint hint{};
    // XGetClassHint returns 0 when the window has no WM_CLASS, leaving both names empty.
    if (XGetClassHint(display.get(), window, &hint) != 0) {
        identity.res_name = hint.res_name != nullptr ? hint.res_name : "";
        identity.res_class = hint.res_class != nullptr ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    identity.icon_sizes = read_icon_sizes(display.get(), window);
    return identity;
}

} // namespace test_support
