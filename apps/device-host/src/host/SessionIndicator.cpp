/*
 * Builds the indicator over an X connection of its own, with the error handler installed first, as
 * an unmapped 16-pixel square on the default screen's root window. show moves it to the top right
 * corner for the screen's current width and maps it raised; hide unmaps it; both flush and record
 * m_shown. keep_on_top drains the pending events and raises the window only when a
 * VisibilityNotify said it was obscured while shown. The destructor destroys the window before the
 * closer shuts the display; a moved-from object skips this.
 */
#include "host/SessionIndicator.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "host/XErrors.h"

namespace remote::host {

namespace {

/// Large enough to catch the eye in a corner, small enough to hide little of the screen.
constexpr unsigned kSidePixels = 16;
/// The square's colour, 16 bits per channel.
constexpr unsigned short kRed = 0xd800;
constexpr unsigned short kGreen = 0x1800;
constexpr unsigned short kBlue = 0x1800;

} // namespace

void SessionIndicator::DisplayCloser::operator()(_XDisplay* display) const noexcept {
    if (display != nullptr) {
        XCloseDisplay(display);
    }
}

support::Result<SessionIndicator> SessionIndicator::create(const std::string& display_name) {
    install_x_error_handler();
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (display == nullptr) {
        return support::fail("cannot open X display " +
                             (display_name.empty() ? std::string("$DISPLAY") : display_name));
    }
    const int screen = DefaultScreen(display);
    XColor red{};
    red.red = kRed;
    red.green = kGreen;
    red.blue = kBlue;
    red.flags = DoRed | DoGreen | DoBlue;
    // When the default colormap cannot give this red, the square falls back to the screen's white
    // pixel, so it still appears.
    const unsigned long pixel = XAllocColor(display, DefaultColormap(display, screen), &red) != 0
                                    ? red.pixel
                                    : WhitePixel(display, screen);
    XSetWindowAttributes attributes{};
    // Override-redirect keeps the window manager from placing, decorating or restacking the
    // window.
    attributes.override_redirect = True;
    attributes.background_pixel = pixel;
    // This mask is what delivers the VisibilityNotify events that keep_on_top reads.
    attributes.event_mask = VisibilityChangeMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, kSidePixels, kSidePixels,
                                        0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XStoreName(display, window, kWindowName);
    // Flushes so the server creates the window now, before any call to show.
    XFlush(display);
    return SessionIndicator(display, window);
}

SessionIndicator::SessionIndicator(SessionIndicator&& other) noexcept
    : m_display(std::move(other.m_display)), m_window(other.m_window), m_shown(other.m_shown) {}

SessionIndicator& SessionIndicator::operator=(SessionIndicator&& other) noexcept {
    m_display = std::move(other.m_display);
    m_window = other.m_window;
    m_shown = other.m_shown;
    return *this;
}

SessionIndicator::~SessionIndicator() {
    if (m_display) {
        XDestroyWindow(m_display.get(), m_window);
        XFlush(m_display.get());
    }
}

void SessionIndicator::show() {
    Display* display = m_display.get();
    const int screen_width = DisplayWidth(display, DefaultScreen(display));
    // A 1920-pixel-wide screen gives x = 1904; a screen no wider than 16 pixels puts the square at
    // 0.
    const int x =
        screen_width > static_cast<int>(kSidePixels) ? screen_width - static_cast<int>(kSidePixels) : 0;
    XMoveWindow(display, m_window, x, 0);
    XMapRaised(display, m_window);
    XFlush(display);
    m_shown = true;
}

void SessionIndicator::hide() {
    XUnmapWindow(m_display.get(), m_window);
    XFlush(m_display.get());
    m_shown = false;
}

void SessionIndicator::keep_on_top() {
    Display* display = m_display.get();
    bool covered = false;
    // Reads every queued event so the queue cannot grow, and several obscuring reports still lead
    // to a single raise.
    while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type == VisibilityNotify && event.xvisibility.state != VisibilityUnobscured) {
            covered = true;
        }
    }
    if (covered && m_shown) {
        XRaiseWindow(display, m_window);
        XFlush(display);
    }
}

} // namespace remote::host
