#pragma once

// A RemoteApp on the recording scene with a clock the test steps by hand, for the window's
// shell, pages and commands. Sample-workspace connections give every kind and presence.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/RemoteApp.h"
#include "platform/ui/RecordingScene.h"
#include "platform/ui/TextRenderer.h"

namespace app_test {

class ShellHarness : public ::testing::Test {
public:
    using Clock = std::chrono::steady_clock;

    ShellHarness();

    /// Builds the app from the sample workspace (or `profiles`), lays it out at `width` by
    /// `height` and paints once.
    void make(double width, double height = 800);
    void make_with(std::vector<remote::actions::ConnectionProfile> profiles, double width, double height = 800);
    void layout(double width, double height = 800);
    /// Advances the clock by `seconds`, then paints a frame.
    pemu_ui::RecordingScene paint(double seconds = 0.016);
    /// Paints until the window neither animates nor is dirty (bounded).
    pemu_ui::RecordingScene settle();

    bool key(pemu_ui::LogicalKey key, pemu_ui::Modifiers modifiers = {});
    bool key(pemu_ui::NamedKey key) { return this->key(pemu_ui::LogicalKey::of(key)); }
    bool ctrl(char letter) { return key(pemu_ui::LogicalKey::of(std::string(1, letter)), {true, false, false, false}); }
    /// Types `text` one character at a time, as key presses that commit it.
    void type(const std::string& text);
    bool move(pemu_ui::Point point);
    bool press(pemu_ui::Point point);
    bool click(pemu_ui::Point point);

    /// The id of the sample connection named `name`.
    [[nodiscard]] remote::actions::ConnectionId id_of(const std::string& name) const;
    /// The first region carrying `command`, or none.
    [[nodiscard]] std::optional<pemu_ui::Rect> region_rect(const remote::app::UiCommand& command) const;
    /// The centre of the topmost region carrying `command`, or none.
    [[nodiscard]] std::optional<pemu_ui::Point> centre_of(const remote::app::UiCommand& command) const;
    [[nodiscard]] const remote::app::WindowState& state() const { return m_app->window_state(); }

    PrivateHome m_home;
    Clock::time_point m_now = Clock::now();
    pemu_ui::TextRenderer m_text;
    std::unique_ptr<remote::app::RemoteApp> m_app;
};

/// The fills of `scene` whose shape is a rounded rectangle at `rect`, in painting order.
std::vector<std::size_t> rounded_fills_at(const pemu_ui::RecordingScene& scene, const pemu_ui::Rect& rect);
/// The index of the first text run with `text`, or none.
std::optional<std::size_t> text_index(const pemu_ui::RecordingScene& scene, const std::string& text);
const pemu_ui::TextRun* find_text(const pemu_ui::RecordingScene& scene, const std::string& text);

} // namespace app_test
