#include "platform/ui/WindowLoop.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <SDL2/SDL.h>
#include <cairo.h>
#include <fmt/format.h>

#include "platform/actions/ActionHost.h"
#include "platform/actions/App.h"
#include "platform/discovery/DeviceDirectory.h"
#include "platform/relay/DeviceEvent.h"
#include "platform/relay/RelayPump.h"
#include "platform/relay/WindowRelay.h"
#include "platform/ui/AppSetup.h"
#include "platform/ui/CairoScene.h"
#include "platform/ui/RepaintScheduler.h"
#include "platform/ui/SdlClipboard.h"
#include "platform/ui/SdlKeys.h"
#include "platform/ui/SdlWindowInput.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowIdentity.h"
#include "platform/ui/atspi/AccessibilityBridge.h"
#include "platform/ui/atspi/BusProbe.h"
#include "platform/ui/control/ControlServer.h"
#include "platform/ui/control/ControlTarget.h"
#include "platform/ui/control/ControlWaker.h"
#include "support/CDeleter.h"
#include "support/Wake.h"
#include "support/Warn.h"
#include "support/png/RgbaPng.h"

namespace pemu_ui::launch {

namespace {

using WindowPtr = support::CHandle<SDL_Window, &SDL_DestroyWindow>;
using SurfacePtr = support::CHandle<cairo_surface_t, &cairo_surface_destroy>;
using ContextPtr = support::CHandle<cairo_t, &cairo_destroy>;

constexpr const char* kNoDisplayHint =
    "no display is available. To render a frame without a display, run: "
    "remote --surface form --screenshot out.png [--size 1280x800] [--scale 1]";

/// SDL quietly falls back to drivers that draw nowhere when no display is reachable.
bool is_headless_driver(const char* driver) {
    const std::string_view name = driver != nullptr ? driver : "";
    return name.empty() || name == "offscreen" || name == "dummy" || name == "evdev";
}

struct SdlVideo {
    SdlVideo() { ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; }
    ~SdlVideo() {
        if (ok) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        SDL_Quit();
    }
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;
    bool ok = false;
};

class WindowLoop final : private control::ControlTarget {
  public:
    WindowLoop(SDL_Window* window, const AppDescriptor& descriptor, AppSetup& setup,
               persist::PersistedDocument& document)
        : m_window(window), m_descriptor(descriptor), m_setup(setup), m_document(document),
          m_scheduler(Clock::now()) {}

    void run();

  private:
    // What the control socket reaches of the window; see control::ControlTarget.
    Widget& widget() override { return m_setup.widget(); }
    doc::Document& document() override { return m_document.document(); }
    const pemu_actions::ActionRegistry& registry() const override { return m_setup.app().action_registry(); }
    std::string_view app_id() const override { return m_descriptor.app_id; }
    std::string title() const override { return SDL_GetWindowTitle(m_window); }
    support::Result<std::string> render_screenshot() override;
    void state_changed() override { m_scheduler.note_window_damage(); }

    void start_control();
    void serve_control();

    void layout();
    bool handle_sdl_event(const SDL_Event& event);
    void poll_document();
    void notify_if_document_moved();
    void retry_unsaved_changes();
    void paint();
    void paint_into(cairo_surface_t* target, double scale);
    void start_platform_services();
    void start_accessibility();
    void start_live_wake();
    [[nodiscard]] bool take_live_wake(const SDL_Event& event);
    void pump_relay();
    void take_directory_update();

    SDL_Window* m_window;
    const AppDescriptor& m_descriptor;
    AppSetup& m_setup;
    persist::PersistedDocument& m_document;
    RepaintScheduler m_scheduler;
    sdl::EventTranslator m_translator;
    sdl::WindowInput m_input;
    sdl::SdlClipboard m_clipboard;
    TextRenderer m_text;
    ImageCache m_images;
    std::vector<Event> m_events;
    std::vector<doc::ChangeId> m_notified_heads;
    // The last storage failure reported, so a failure that persists is reported once, not
    // on every turn of the loop.
    std::string m_reported_save_failure;
    // Devices seen on the network, and the backend that carries device sessions to them. Both
    // may learn things on threads of their own; they wake the loop with one posted event.
    std::unique_ptr<discovery::DeviceDirectory> m_directory;
    std::unique_ptr<relay::RelayBackend> m_relay;
    std::vector<discovery::DiscoveredDevice> m_devices;
    // The widget's live sources (session workers) wake the loop through this latch with one
    // event per burst; none when SDL had no event left for it, and the widget then polls.
    std::shared_ptr<support::WakeLatch> m_live_wake;
    Uint32 m_live_wake_event = 0;
    double m_scale = 1.0;
    // The control socket, when the runtime folder allows one. The waker is declared last so
    // that it stops before the server closes the descriptors it polls.
    std::unique_ptr<control::ControlServer> m_control;
    std::unique_ptr<control::ControlWaker> m_waker;
    // The tree published to assistive tools on the desktop's accessibility bus, when there is one.
    std::unique_ptr<atspi::AccessibilityBridge> m_access;
};

void WindowLoop::layout() {
    int logical_w = 0;
    int logical_h = 0;
    int pixel_w = 0;
    int pixel_h = 0;
    SDL_GetWindowSize(m_window, &logical_w, &logical_h);
    SDL_GetWindowSizeInPixels(m_window, &pixel_w, &pixel_h);
    m_scale = logical_w > 0 ? static_cast<double>(pixel_w) / logical_w : 1.0;
    m_setup.widget().apply_layout(Rect{0, 0, static_cast<double>(logical_w), static_cast<double>(logical_h)},
                                  m_scale);
    m_scheduler.note_window_damage();
}

bool WindowLoop::handle_sdl_event(const SDL_Event& event) {
    if (event.type == SDL_QUIT) {
        return false;
    }
    if (event.type == SDL_WINDOWEVENT) {
        switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            layout();
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            m_scheduler.note_window_damage();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // Another window may have edited the document while this one was in the background.
            poll_document();
            break;
        default:
            break;
        }
    }
    m_translator.translate(event, m_events);
    return true;
}

void WindowLoop::poll_document() {
    auto changed = m_document.refresh();
    m_scheduler.polled(Clock::now());
    if (!changed) {
        support::warn("cannot read the document: " + changed.error());
        return;
    }
    if (*changed) {
        m_notified_heads = m_document.document().heads();
        m_setup.widget().document_changed(m_document.document());
    }
}

void WindowLoop::notify_if_document_moved() {
    // Local dispatches commit straight into the document; the widget then re-reads it.
    auto heads = m_document.document().heads();
    if (heads != m_notified_heads) {
        m_notified_heads = std::move(heads);
        m_setup.widget().document_changed(m_document.document());
    }
}

void WindowLoop::retry_unsaved_changes() {
    // A change that found the file locked by another process waits in memory; each turn tries
    // it again without ever blocking the window for longer than a frame.
    if (m_document.unsaved_count() == 0) {
        m_reported_save_failure.clear();
        return;
    }
    auto retried = m_document.retry_unsaved();
    if (retried) {
        return;
    }
    if (retried.error() != m_reported_save_failure) {
        m_reported_save_failure = retried.error();
        support::warn(retried.error());
    }
}

void WindowLoop::start_platform_services() {
    m_directory = discovery::open_device_directory();
    m_relay = relay::make_window_relay(*m_directory);
    const Uint32 wake_event = SDL_RegisterEvents(1);
    if (wake_event == static_cast<Uint32>(-1)) {
        // Without a wake event the loop still pumps on every turn it takes for other reasons.
        return;
    }
    // The loop pumps the relay and reads the directory on every turn, so any event that ends
    // its wait is enough; SDL's queue is safe to post to from any thread.
    auto wake = [wake_event] {
        SDL_Event event{};
        event.type = wake_event;
        SDL_PushEvent(&event);
    };
    m_directory->set_wake(wake);
    m_relay->set_event_wake(wake);
}

void WindowLoop::start_accessibility() {
    const Uint32 wake_event = SDL_RegisterEvents(1);
    if (wake_event == static_cast<Uint32>(-1)) {
        return;
    }
    atspi::BridgeOptions options;
    options.application_name = std::string(m_descriptor.window_title);
    options.wake = [wake_event] {
        SDL_Event event{};
        event.type = wake_event;
        SDL_PushEvent(&event);
    };
    options.window_origin = [this] {
        int x = 0;
        int y = 0;
        SDL_GetWindowPosition(m_window, &x, &y);
        return Point{static_cast<double>(x), static_cast<double>(y)};
    };
    options.acted = [this] { m_scheduler.note_window_damage(); };
    options.window_active = [this] { return (SDL_GetWindowFlags(m_window) & SDL_WINDOW_INPUT_FOCUS) != 0; };
    auto bridge = atspi::AccessibilityBridge::start(m_setup.widget(), std::move(options));
    if (!bridge) {
        support::warn("accessibility tree not published: " + bridge.error());
        return;
    }
    m_access = std::move(*bridge);
}

void WindowLoop::start_live_wake() {
    const Uint32 wake_event = SDL_RegisterEvents(1);
    if (wake_event == static_cast<Uint32>(-1)) {
        return;
    }
    m_live_wake_event = wake_event;
    m_live_wake = std::make_shared<support::WakeLatch>([wake_event] {
        SDL_Event event{};
        event.type = wake_event;
        SDL_PushEvent(&event);
    });
    m_setup.widget().attach_wake(support::WakeLatch::waker(m_live_wake));
}

bool WindowLoop::take_live_wake(const SDL_Event& event) {
    if (!m_live_wake || event.type != m_live_wake_event) {
        return false;
    }
    m_scheduler.note_live_wake();
    return true;
}

void WindowLoop::take_directory_update() {
    if (m_directory && m_directory->take_update(m_devices)) {
        m_setup.widget().discovered_devices_changed(m_devices);
    }
}

void WindowLoop::pump_relay() {
    relay::RequestEndpoint* endpoint = m_setup.widget().request_endpoint();
    if (endpoint == nullptr || !m_relay) {
        return;
    }
    relay::pump_relay(*endpoint, *m_relay,
                      [&](relay::DeviceEvent&& event) { m_setup.widget().device_event(std::move(event)); });
}

void WindowLoop::paint_into(cairo_surface_t* target, double scale) {
    ContextPtr cr(cairo_create(target));
    const Color& ground = Colors::dark().window_background;
    cairo_set_source_rgb(cr.get(), ground.r, ground.g, ground.b);
    cairo_paint(cr.get());
    CairoScene scene(cr.get(), scale, m_text, m_images);
    m_setup.widget().paint(scene, m_text);
    cairo_surface_flush(target);
}

void WindowLoop::paint() {
    SDL_Surface* surface = SDL_GetWindowSurface(m_window);
    if (surface == nullptr) {
        return;
    }
    const bool native = surface->format->format == SDL_PIXELFORMAT_RGB888 ||
                        surface->format->format == SDL_PIXELFORMAT_ARGB8888;
    if (SDL_MUSTLOCK(surface)) {
        SDL_LockSurface(surface);
    }
    if (native) {
        SurfacePtr target(cairo_image_surface_create_for_data(static_cast<unsigned char*>(surface->pixels),
                                                              CAIRO_FORMAT_RGB24, surface->w, surface->h,
                                                              surface->pitch));
        paint_into(target.get(), m_scale);
    } else {
        // Uncommon visuals: paint off-screen and let SDL convert the pixels.
        SurfacePtr target(cairo_image_surface_create(CAIRO_FORMAT_RGB24, surface->w, surface->h));
        paint_into(target.get(), m_scale);
        SDL_ConvertPixels(surface->w, surface->h, SDL_PIXELFORMAT_ARGB8888,
                          cairo_image_surface_get_data(target.get()),
                          cairo_image_surface_get_stride(target.get()), surface->format->format,
                          surface->pixels, surface->pitch);
    }
    if (SDL_MUSTLOCK(surface)) {
        SDL_UnlockSurface(surface);
    }
    SDL_UpdateWindowSurface(m_window);
    m_images.end_frame();
    m_setup.widget().clear_repaint();
}

void WindowLoop::start_control() {
    auto server = control::ControlServer::open_for(m_descriptor.app_id);
    if (!server) {
        support::warn("control socket disabled: " + server.error());
        return;
    }
    const Uint32 wake_event = SDL_RegisterEvents(1);
    if (wake_event == static_cast<Uint32>(-1)) {
        support::warn("control socket disabled: no window event is left for it");
        return;
    }
    // The waker thread only posts this event; the loop sees it, serves, and resumes the waker.
    auto waker = control::ControlWaker::start(
        [wake_event] {
            SDL_Event event{};
            event.type = wake_event;
            SDL_PushEvent(&event);
        },
        (*server)->poll_set(), (*server)->poll_timeout());
    if (!waker) {
        support::warn("control socket disabled: " + waker.error());
        return;
    }
    m_control = std::move(*server);
    m_waker = std::move(*waker);
}

void WindowLoop::serve_control() {
    // Served only while the waker is parked, so its descriptors never change under its poll.
    if (!m_waker || !m_waker->parked()) {
        return;
    }
    m_control->serve(*this);
    m_waker->resume(m_control->poll_set(), m_control->poll_timeout());
}

support::Result<std::string> WindowLoop::render_screenshot() {
    // The frame is painted again into an image of the window's size rather than copied after
    // every paint: a copy per frame would slow every paint for the sake of a rare request, and
    // the window's own surface is not kept across a resize. The widget paints the same state
    // the same way, so the picture is the last frame, or the next one if the state has moved.
    int pixel_w = 0;
    int pixel_h = 0;
    SDL_GetWindowSizeInPixels(m_window, &pixel_w, &pixel_h);
    SurfacePtr target(cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixel_w, pixel_h));
    if (pixel_w <= 0 || pixel_h <= 0 || cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS) {
        return support::fail(fmt::format("cannot render a {}x{} picture", pixel_w, pixel_h));
    }
    paint_into(target.get(), m_scale);
    return support::png::encode_surface_png(target.get());
}

void WindowLoop::run() {
    m_setup.widget().attach_services(WindowServices{m_text, m_clipboard});
    start_control();
    start_platform_services();
    start_accessibility();
    start_live_wake();
    layout();
    m_notified_heads = m_document.document().heads();
    m_setup.widget().document_changed(m_document.document());
    Widget& widget = m_setup.widget();
    bool running = true;
    while (running) {
        const auto timeout = m_scheduler.wait_timeout(widget.needs_repaint(), widget.wants_another_frame(),
                                                      Clock::now(), widget.wants_polling(), widget.wake_at());
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, static_cast<int>(timeout.count())) != 0) {
            bool only_live_wakes = true;
            do {
                if (!take_live_wake(event)) {
                    only_live_wakes = false;
                    running = handle_sdl_event(event);
                }
            } while (running && SDL_PollEvent(&event) != 0);
            // Live content that comes sooner than a frame after the last tick waits for the
            // frame's end, so a stream is taken and painted at most at frame pace.
            if (running && only_live_wakes && m_scheduler.live_wake_waits(Clock::now())) {
                continue;
            }
        }
        m_translator.flush(m_events);
        for (const auto& e : m_events) {
            m_input.note_event(e);
            if (widget.handle_event(e)) {
                m_scheduler.note_window_damage();
            }
        }
        m_events.clear();
        serve_control();
        m_input.apply(widget);
        const auto now = Clock::now();
        if (m_scheduler.document_poll_due(now)) {
            poll_document();
        }
        notify_if_document_moved();
        retry_unsaved_changes();
        take_directory_update();
        pump_relay();
        // Rearmed before the tick reads, so whatever a worker publishes after the read wakes the
        // loop again.
        if (m_live_wake) {
            m_live_wake->rearm();
        }
        widget.tick(now);
        m_scheduler.ticked(now);
        if (running && m_scheduler.should_paint(widget.needs_repaint(), widget.wants_another_frame(), now)) {
            paint();
            m_scheduler.painted(now);
            if (m_access) {
                m_access->note_tree_changed();
            }
            // Painting places the caret; the input method's window follows it.
            m_input.apply(widget);
        }
        // Last in the turn, so what this turn painted reaches assistive tools before the loop sleeps.
        if (m_access) {
            m_access->pump();
        }
    }
    // Session workers may outlive the window and SDL's event queue; their wakes do nothing now.
    if (m_live_wake) {
        m_live_wake->close();
    }
}

/// SDL's desktop integration and the accessibility bridge both talk to the session bus, each
/// waiting D-Bus's 25-second time-out when a bus takes connections and never answers. A window
/// without the bus is better than a window that does not come: a bus that fails a quick look is
/// left out of this process.
void leave_out_a_silent_session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        return;
    }
    if (auto reachable = atspi::probe_bus(address, atspi::kBusProbeLimit); !reachable) {
        support::warn("running without the D-Bus session bus, which " + reachable.error());
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

} // namespace

support::Result<void> run_window(const AppDescriptor& descriptor, const LaunchOptions& options) {
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    announce_app_id(descriptor.app_id);
    leave_out_a_silent_session_bus();
    SdlVideo video;
    if (!video.ok || is_headless_driver(SDL_GetCurrentVideoDriver())) {
        return support::fail(kNoDisplayHint);
    }
    if (std::string_view(SDL_GetCurrentVideoDriver()) == "x11") {
        // Frames are painted by Cairo in memory; X11's shared-memory image puts them on screen
        // without an OpenGL driver, which SDL would otherwise load just to upload each frame as a
        // texture (about 100 MB more resident here, and a software renderer on servers without a
        // GPU). Wayland has no such path in SDL 2 and keeps the texture. The environment variable
        // SDL_FRAMEBUFFER_ACCELERATION still decides when set.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    auto document = descriptor.open_document ? descriptor.open_document() : persist::open();
    if (!document) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, std::string(descriptor.window_title).c_str(),
                                 document.error().c_str(), nullptr);
        return support::fail(document.error());
    }
    const Size size = descriptor.initial_window_size ? descriptor.initial_window_size() : Size{1280, 800};
    const std::string title(descriptor.window_title);
    WindowPtr window(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      static_cast<int>(size.width), static_cast<int>(size.height),
                                      SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!window) {
        return support::fail(fmt::format("cannot open a window: {}", SDL_GetError()));
    }
    set_window_icon(window.get(), descriptor);
    SDL_StartTextInput();
    AppSetup setup(descriptor, LaunchContext{options.surface});
    if (ActionHost* host = setup.widget().action_host()) {
        host->bind(setup.app().action_registry(), document->document());
    }
    WindowLoop loop(window.get(), descriptor, setup, *document);
    loop.run();
    // The window is closing: one last attempt for changes another process kept out of the
    // file; whatever still cannot be saved is named on standard error.
    (void)document->save_before_close();
    return {};
}

} // namespace pemu_ui::launch
