#include "device-host/XDisplayProbe.h"

#include <memory>

#include <X11/Xlib.h>

namespace device_host_test {

namespace {

struct Closer {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, Closer>;

DisplayPtr open(const std::string& name) { return DisplayPtr(XOpenDisplay(name.c_str())); }

} // namespace

bool fill_root(const std::string& name, std::uint32_t rgb) {
    auto display = open(name);
    if (!display) {
        return false;
    }
    const Window root = DefaultRootWindow(display.get());
    XSetWindowBackground(display.get(), root, rgb);
    XClearWindow(display.get(), root);
    XSync(display.get(), False);
    return true;
}

PointerState read_pointer(const std::string& name) {
    PointerState state;
    auto display = open(name);
    if (!display) {
        return state;
    }
    Window root_return = 0;
    Window child = 0;
    int wx = 0;
    int wy = 0;
    XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root_return, &child, &state.x, &state.y, &wx,
                  &wy, &state.buttons_mask);
    return state;
}

bool key_is_down(const std::string& name, unsigned long keysym) {
    auto display = open(name);
    if (!display) {
        return false;
    }
    char keys[32] = {};
    XQueryKeymap(display.get(), keys);
    const unsigned keycode = XKeysymToKeycode(display.get(), keysym);
    return keycode != 0 && (static_cast<unsigned char>(keys[keycode / 8]) & (1U << (keycode % 8))) != 0;
}

} // namespace device_host_test
