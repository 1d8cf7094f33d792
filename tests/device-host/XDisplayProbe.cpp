/*
 * Carries out the X display probes for the device host tests, each call opening its own connection
 * to the named display, doing one query or drawing step on the default root window, and closing
 * the connection as it returns. Calls share no state, so they can run in any order. Drawing calls
 * end with XSync, so the server has applied the change before the connection closes and the caller
 * checks the screen. On a display that cannot be opened they report false, an empty list or a
 * default state.
 */
#include "device-host/XDisplayProbe.h"

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace device_host_test {

namespace {

// Deleter for the unique_ptr below; unique_ptr never calls it for a null pointer, so a failed open
// closes nothing.
struct Closer {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, Closer>;

DisplayPtr open(const std::string& name) {
    return DisplayPtr(XOpenDisplay(name.c_str()));
}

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
    // XQueryPointer needs every out parameter, but only the root coordinates and the button mask
    // reach the result; a failed open leaves x and y at -1.
    Window root_return = 0;
    Window child = 0;
    int wx = 0;
    int wy = 0;
    XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root_return, &child, &state.x, &state.y,
                  &wx, &wy, &state.buttons_mask);
    return state;
}

bool key_is_down(const std::string& name, unsigned long keysym) {
    auto display = open(name);
    if (!display) {
        return false;
    }
    // XQueryKeymap fills 32 bytes, one bit per key code from 0 to 255: code 38 is bit 6 of byte 4.
    char keys[32] = {};
    XQueryKeymap(display.get(), keys);
    // Zero means no key carries the keysym, which counts as not down.
    const unsigned keycode = XKeysymToKeycode(display.get(), keysym);
    return keycode != 0 && (static_cast<unsigned char>(keys[keycode / 8]) & (1U << (keycode % 8))) != 0;
}

bool override_redirect_window_shown(const std::string& name, const std::string& window_name) {
    auto display = open(name);
    if (!display) {
        return false;
    }
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display.get(), DefaultRootWindow(display.get()), &root_return, &parent, &children,
                   &count) == 0) {
        return false;
    }
    bool found = false;
    // Stops at the first match; each fetched title is freed whether or not it matched.
    for (unsigned i = 0; i < count && !found; ++i) {
        char* window_title = nullptr;
        if (XFetchName(display.get(), children[i], &window_title) != 0 && window_title != nullptr) {
            XWindowAttributes attributes{};
            found = window_name == window_title &&
                    XGetWindowAttributes(display.get(), children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable && attributes.override_redirect == True;
            XFree(window_title);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

bool paint_noise(const std::string& name, int width, int height, std::uint32_t seed) {
    auto display = open(name);
    if (!display) {
        return false;
    }
    const int screen = DefaultScreen(display.get());
    const int depth = DefaultDepth(display.get(), screen);
    XImage* image =
        XCreateImage(display.get(), DefaultVisual(display.get(), screen), static_cast<unsigned>(depth),
                     ZPixmap, 0, nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (image == nullptr) {
        return false;
    }
    // XCreateImage was given no data and a 32-bit pad, so it worked out bytes_per_line itself;
    // this buffer holds height such rows, and XDestroyImage frees it with the image.
    image->data = static_cast<char*>(
        std::malloc(static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height)));
    // The same seed always yields the same pixels, and masking to 24 bits keeps each value a
    // 0xRRGGBB colour.
    std::minstd_rand random(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            XPutPixel(image, x, y, random() & 0xffffff);
        }
    }
    const Window root = DefaultRootWindow(display.get());
    GC gc = XCreateGC(display.get(), root, 0, nullptr);
    XPutImage(display.get(), root, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XFreeGC(display.get(), gc);
    XDestroyImage(image);
    XSync(display.get(), False);
    return true;
}

std::vector<unsigned> keys_down(const std::string& name) {
    std::vector<unsigned> down;
    auto display = open(name);
    if (!display) {
        return down;
    }
    char keys[32] = {};
    XQueryKeymap(display.get(), keys);
    // Same bit layout as key_is_down, scanned for all 256 codes in ascending order.
    for (unsigned code = 0; code < 256; ++code) {
        if ((static_cast<unsigned char>(keys[code / 8]) & (1U << (code % 8))) != 0) {
            down.push_back(code);
        }
    }
    return down;
}

} // namespace device_host_test
