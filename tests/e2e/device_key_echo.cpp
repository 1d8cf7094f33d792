// A tiny X client for the device journey: a small window that takes the keyboard focus on the
// display it is given and prints every character typed into it on standard output, one write
// per key, after a first line "ready" once it holds the focus.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(argc > 1 ? argv[1] : nullptr);
    if (display == nullptr) {
        std::fputs("device_key_echo: cannot open the display\n", stderr);
        return 1;
    }
    // Small and in a corner, so the shared screen still shows its root colour around it.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 4, 4, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    XMapWindow(display, window);
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify);
    // There is no window manager to hand out the focus, so the client takes it itself.
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    while (true) {
        XNextEvent(display, &event);
        if (event.type != KeyPress) {
            continue;
        }
        char text[16];
        KeySym keysym = 0;
        const int length = XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
        if (length > 0) {
            std::fwrite(text, 1, static_cast<std::size_t>(length), stdout);
            std::fflush(stdout);
        }
    }
}
