/*
 * Copies the X root window into a shared-memory image and reports whether the screen changed.
 * `create` checks for MIT-SHM, Damage and a 24-bit TrueColor visual, records the screen size and
 * asks for resize and damage events. `take_changes` drains those events and notes any new size,
 * and `grab` rebuilds the image when it was dropped for a resize before copying. A returned
 * picture points into the image, so it holds only until the image is next dropped.
 */
#include "host/ScreenCapture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>

#include "host/XErrors.h"

namespace remote::host {

namespace {

/// Largest screen side accepted; matches what the encoder and every decoder accept.
constexpr int kMaxSide = 8192;

struct DisplayCloser {
    void operator()(Display* display) const noexcept {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

} // namespace

/// The shared-memory image one grab writes into, sized to the screen. Detached from the server
/// and released when it goes.
struct ShmImage {
    Display* display = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    // Set only once the server has attached the segment, so the destructor detaches only what was
    // attached.
    bool attached = false;

    ShmImage() = default;
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;
    // Handles a partly built image too, as `make_image` leaves one behind when a step fails: each
    // part is released only if it was made. The server detaches and syncs first, so it is done
    // with the memory before this process unmaps it.
    ~ShmImage() {
        if (attached) {
            XShmDetach(display, &segment);
            XSync(display, False);
        }
        if (image != nullptr) {
            // The data belongs to the segment, not to Xlib.
            image->data = nullptr;
            XDestroyImage(image);
        }
        // A null address means shmat was never reached; -1 is what shmat returns on failure.
        if (segment.shmaddr != nullptr && segment.shmaddr != reinterpret_cast<char*>(-1)) {
            shmdt(segment.shmaddr);
        }
    }
};

struct ScreenCapture::Impl {
    DisplayPtr display;
    Window root = 0;
    Damage damage = 0;
    int damage_event_base = 0;
    int width = 0;
    int height = 0;
    // True at the start, so the first `take_changes` reports a change before any damage; `grab`
    // sets it again after learning a new size.
    bool changed = true;
    std::unique_ptr<ShmImage> shm;

    support::Result<void> make_image() {
        // The old image is released first, so its memory is gone before one of the new size is
        // made.
        shm.reset();
        auto fresh = std::make_unique<ShmImage>();
        fresh->display = display.get();
        Visual* visual = DefaultVisual(display.get(), DefaultScreen(display.get()));
        const int depth = DefaultDepth(display.get(), DefaultScreen(display.get()));
        fresh->image = XShmCreateImage(display.get(), visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                       &fresh->segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
        // Only 32-bit pixels stored low byte first are accepted; on failure `fresh` is released by
        // its destructor.
        if (fresh->image == nullptr || fresh->image->bits_per_pixel != 32 || fresh->image->byte_order != LSBFirst) {
            return support::fail("the X screen's pixels are not 32-bit words with blue first");
        }
        // Example: a 1920-wide screen gives at least 7680 bytes a line, since bytes_per_line may
        // add padding; times 1080 lines, that is at least 8294400 bytes.
        const std::size_t bytes = static_cast<std::size_t>(fresh->image->bytes_per_line) * static_cast<std::size_t>(height);
        // Private to this process: removed at once, it lives until the last detach.
        fresh->segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (fresh->segment.shmid < 0) {
            return support::fail("cannot make shared memory for the screen picture");
        }
        fresh->segment.shmaddr = static_cast<char*>(shmat(fresh->segment.shmid, nullptr, 0));
        // Runs before the shmat result is checked, so the id is marked for removal whether or not
        // the mapping worked.
        shmctl(fresh->segment.shmid, IPC_RMID, nullptr);
        if (fresh->segment.shmaddr == reinterpret_cast<char*>(-1)) {
            return support::fail("cannot map shared memory for the screen picture");
        }
        fresh->image->data = fresh->segment.shmaddr;
        fresh->segment.readOnly = False;
        if (!XShmAttach(display.get(), &fresh->segment)) {
            return support::fail("the X server cannot attach the shared memory");
        }
        fresh->attached = true;
        // Waits until the server has done the attach before the image is first used.
        XSync(display.get(), False);
        shm = std::move(fresh);
        return {};
    }
};

support::Result<ScreenCapture> ScreenCapture::create(const std::string& display_name) {
    install_x_error_handler();
    DisplayPtr display(XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str()));
    if (!display) {
        return support::fail("cannot open X display " + (display_name.empty() ? std::string("$DISPLAY") : display_name));
    }
    if (!XShmQueryExtension(display.get())) {
        return support::fail("the X display has no MIT-SHM extension");
    }
    auto impl = std::make_unique<Impl>();
    int damage_error_base = 0;
    if (!XDamageQueryExtension(display.get(), &impl->damage_event_base, &damage_error_base)) {
        return support::fail("the X display has no Damage extension");
    }
    const int screen = DefaultScreen(display.get());
    Visual* visual = DefaultVisual(display.get(), screen);
    // Together with the 32-bit check in `make_image`, this fixes each pixel as one word with blue
    // in the low byte and red in the third.
    if (visual->c_class != TrueColor || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
        visual->blue_mask != 0xff) {
        return support::fail("the X screen is not 24-bit TrueColor");
    }
    impl->root = RootWindow(display.get(), screen);
    impl->width = DisplayWidth(display.get(), screen);
    impl->height = DisplayHeight(display.get(), screen);
    // Example: 1920 × 1080 passes; a side of 1, or one above 8192, fails.
    if (impl->width < 2 || impl->height < 2 || impl->width > kMaxSide || impl->height > kMaxSide) {
        return support::fail("the X screen's size is out of range");
    }
    // A resize of the screen arrives as a ConfigureNotify on the root window.
    XSelectInput(display.get(), impl->root, StructureNotifyMask);
    // With ReportNonEmpty the server sends one notice when the damaged area turns non-empty, and
    // no more until `take_changes` subtracts it.
    impl->damage = XDamageCreate(display.get(), impl->root, XDamageReportNonEmpty);
    // Moved in before `make_image`, which reads `display`.
    impl->display = std::move(display);
    if (auto made = impl->make_image(); !made) {
        return support::fail(made.error());
    }
    return ScreenCapture(std::move(impl));
}

ScreenCapture::ScreenCapture(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ScreenCapture::ScreenCapture(ScreenCapture&&) noexcept = default;
ScreenCapture& ScreenCapture::operator=(ScreenCapture&&) noexcept = default;
ScreenCapture::~ScreenCapture() {
    // Skipped for a moved-from object. The image goes while the display is still open, because its
    // destructor talks to the server.
    if (m_impl && m_impl->display) {
        m_impl->shm.reset();
        XDamageDestroy(m_impl->display.get(), m_impl->damage);
    }
}

int ScreenCapture::connection_fd() const { return ConnectionNumber(m_impl->display.get()); }

std::uint32_t ScreenCapture::width() const { return static_cast<std::uint32_t>(m_impl->width); }
std::uint32_t ScreenCapture::height() const { return static_cast<std::uint32_t>(m_impl->height); }

// Events that Xlib has already read sit in its queue, where poll on the socket cannot see them.
bool ScreenCapture::has_queued_events() const { return XEventsQueued(m_impl->display.get(), QueuedAlready) > 0; }

bool ScreenCapture::take_changes() {
    Display* display = m_impl->display.get();
    bool damaged = false;
    // Drains every pending event, so all the damage notices and resizes since the last call fold
    // into one answer.
    while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type == m_impl->damage_event_base + XDamageNotify) {
            damaged = true;
        } else if (event.type == ConfigureNotify && event.xconfigure.window == m_impl->root) {
            const int width = event.xconfigure.width;
            const int height = event.xconfigure.height;
            // A ConfigureNotify with the same size is ignored; a new size drops the image, which
            // `grab` rebuilds at that size.
            if (width != m_impl->width || height != m_impl->height) {
                m_impl->width = width;
                m_impl->height = height;
                m_impl->shm.reset();
                damaged = true;
            }
        }
    }
    if (damaged) {
        // Everything damaged so far is about to be captured: report only what comes after.
        XDamageSubtract(display, m_impl->damage, None, None);
        XFlush(display);
    }
    // Also reports the change that `grab` flagged after a refused copy, then clears that flag.
    const bool changed = damaged || m_impl->changed;
    m_impl->changed = false;
    return changed;
}

support::Result<ScreenPicture> ScreenCapture::grab() {
    // The size may have changed since `create`, through a ConfigureNotify or window attributes, so
    // its range is checked again here.
    if (m_impl->width < 2 || m_impl->height < 2 || m_impl->width > kMaxSide || m_impl->height > kMaxSide) {
        return support::fail("the X screen's size is out of range");
    }
    if (!m_impl->shm) {
        if (auto made = m_impl->make_image(); !made) {
            return support::fail(made.error());
        }
    }
    XImage* image = m_impl->shm->image;
    // Copies the whole root window from (0, 0); this fails when the image no longer matches the
    // screen.
    if (!XShmGetImage(m_impl->display.get(), m_impl->root, image, 0, 0, AllPlanes)) {
        // The screen may have shrunk before its ConfigureNotify reached us: learn the size now,
        // so the next grab fits.
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(m_impl->display.get(), m_impl->root, &attributes) &&
            (attributes.width != m_impl->width || attributes.height != m_impl->height)) {
            m_impl->width = attributes.width;
            m_impl->height = attributes.height;
            m_impl->shm.reset();
            m_impl->changed = true;
        }
        return support::fail("the X server refused to copy the screen");
    }
    // The stride may exceed width × 4; the span covers stride × height bytes of the shared
    // segment.
    const auto stride = static_cast<std::size_t>(image->bytes_per_line);
    const auto bytes = stride * static_cast<std::size_t>(m_impl->height);
    return ScreenPicture{std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(image->data), bytes),
                         static_cast<std::uint32_t>(m_impl->width), static_cast<std::uint32_t>(m_impl->height), stride};
}

} // namespace remote::host
