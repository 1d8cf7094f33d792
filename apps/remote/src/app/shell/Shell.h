#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/CommandDispatcher.h"
#include "app/TextFields.h"
#include "app/pages/PageContext.h"
#include "app/shell/HitRegions.h"
#include "app/shell/KeyBindings.h"
#include "app/shell/SessionPointer.h"
#include "app/terminal/TerminalInput.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Event.h"
#include "platform/ui/TooltipHost.h"

namespace remote::app {

/// The window around the pages: layout and narrow mode, the navigation rail and its motion,
/// the content rectangle, the frame's painting steps, the chrome, the notice toast, tooltips,
/// hit regions and the routing of every input event. Intents go to the command dispatcher;
/// the shell itself changes only geometry, pointer, scroll and motion. UI thread only.
class Shell {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr double kRailWidth = 64.0;
    static constexpr double kMaxFrameStep = 0.1; ///< seconds; longer pauses count as this
    static constexpr double kLineScroll = 48.0;
    static constexpr double kNarrowScrimAlpha = 0.26;
    /// How long the terminal flashes for its bell.
    static constexpr std::chrono::milliseconds kBellFlash{150};
    /// How long blinking text is shown and hidden, xterm's default blink times.
    static constexpr std::chrono::milliseconds kBlinkOn{800};
    static constexpr std::chrono::milliseconds kBlinkOff{400};

    Shell(WindowState& state, FormState& form, TextFields& fields, CommandDispatcher& dispatcher,
          SessionController& controller, const doc::ConnectionMirror& mirror,
          const std::vector<DiscoveredDevice>& devices, pemu_ui::relay::RequestEndpoint& device_requests);

    /// Stores the bounds, updates narrow mode and the rail.
    void apply_layout(const pemu_ui::Rect& bounds);
    /// Paints one frame at `now` and rebuilds the hit regions.
    void paint(pemu_ui::Scene& scene, pemu_ui::TextRenderer& text, Clock::time_point now);
    /// Routes one event (positions in logical pixels); true when the window took it.
    bool handle_event(const pemu_ui::Event& event, pemu_ui::TextRenderer& text, pemu_ui::Clipboard& clipboard,
                      Clock::time_point now);
    void set_reduced_motion(bool reduced);
    [[nodiscard]] bool wants_another_frame() const;
    /// A live session may change without any event: the loop should keep polling it.
    [[nodiscard]] bool wants_polling() const;
    /// When blinking text changes phase; none while no blinking text is shown.
    [[nodiscard]] std::optional<Clock::time_point> wake_at() const { return m_state.blink_next; }
    /// Takes what the live session produced (output, a picture, a new status) and marks the
    /// window dirty when its page shows a change. Cheap when nothing happened.
    void poll_session(Clock::time_point now = Clock::now());
    /// The terminal grid the SSH view has room for at the current layout and font size; none
    /// before the first layout.
    [[nodiscard]] std::optional<ssh::WindowSize> terminal_size() const;

    /// Where the page is painted: beside the rail, or the whole window in fullscreen.
    [[nodiscard]] pemu_ui::Rect content_rect() const;
    [[nodiscard]] pemu_ui::Rect toggle_rect() const;
    [[nodiscard]] pemu_ui::Rect rail_rect() const;
    [[nodiscard]] const HitRegions& regions() const { return m_regions; }
    [[nodiscard]] const pemu_ui::TooltipHost& tooltip() const { return m_tooltip; }
    /// The tooltip text of a command, if it has one.
    [[nodiscard]] std::optional<std::string> tooltip_text(const UiCommand& command) const;
    /// Scrolls the list so that the selected row is wholly visible, with the last layout's sizes.
    void scroll_selection_into_view(const pemu_ui::TextRenderer& text);
    /// The window as the pages read it.
    [[nodiscard]] AppView app_view() const;

  private:
    [[nodiscard]] bool fullscreen_session() const;
    /// Pointer input may go to the live session: its page is shown and no dialog is open.
    [[nodiscard]] bool session_takes_pointer() const;
    /// Keys may go to a connected device session: its page is shown, no text field has focus
    /// and no dialog is open.
    [[nodiscard]] bool device_takes_keys() const;
    void paint_page(PaintContext& ctx);
    void paint_chrome(PaintContext& ctx);
    void paint_toggle(PaintContext& ctx);
    void paint_rail_item(PaintContext& ctx, const pemu_ui::Rect& rail, int index);
    void paint_toast(PaintContext& ctx);

    bool on_pointer_moved(const pemu_ui::Event& event, pemu_ui::Point position, pemu_ui::TextRenderer& text,
                          pemu_ui::Clipboard& clipboard, Clock::time_point now);
    bool on_wheel(const pemu_ui::WheelEvent& wheel);
    bool on_button(const pemu_ui::PointerButtonEvent& button, pemu_ui::TextRenderer& text,
                   pemu_ui::Clipboard& clipboard);
    bool on_key(const pemu_ui::KeyEvent& key, pemu_ui::TextRenderer& text, pemu_ui::Clipboard& clipboard);
    [[nodiscard]] KeyFacts key_facts() const;

    /// Hands an event to the focused text field and copies a changed text into its model.
    bool forward_to_field(const pemu_ui::Event& event, pemu_ui::TextRenderer& text,
                          pemu_ui::Clipboard& clipboard);
    bool send_key_to_session(const pemu_ui::KeyEvent& event);
    void update_tooltip(Clock::time_point now);
    /// Gives the SSH session the grid the window has room for (and the controller, for the next
    /// session) and tells the server once the size has held still.
    void sync_terminal_size(Clock::time_point now);
    /// Starts the bell's flash when the terminal rang since the last poll, and ends a flash
    /// whose time is up.
    void update_bell(Clock::time_point now);
    /// Turns blinking text on and off while the terminal shows some, and stops the blink's
    /// timer when it shows none.
    void update_blink(Clock::time_point now);
    void mark_if(bool changed) { m_state.dirty = m_state.dirty || changed; }

    WindowState& m_state;
    FormState& m_form;
    TextFields& m_fields;
    CommandDispatcher& m_dispatcher;
    SessionController& m_controller;
    const doc::ConnectionMirror& m_mirror;
    const std::vector<DiscoveredDevice>& m_devices;
    pemu_ui::relay::RequestEndpoint& m_device_requests;
    HitRegions m_regions;
    pemu_ui::TooltipHost m_tooltip;
    SessionPointer m_session_pointer;
    TerminalInput m_terminal;
    /// The session status and host-key check as last seen, to notice when either changes.
    struct SeenStatus {
        std::optional<support::WorkerStatus> status;
        std::optional<ssh::HostKeyCheck::Kind> host_key;
        bool operator==(const SeenStatus&) const = default;
    };
    SeenStatus m_seen;
    [[nodiscard]] SeenStatus current_status() const;
};

} // namespace remote::app
