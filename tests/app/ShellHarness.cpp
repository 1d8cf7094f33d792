/*
 * Drives a RemoteApp through the calls a window would make, but with a recording scene and a clock
 * that moves only when a test paints. make or make_with builds the app and gives it a clock that
 * reads m_now. paint advances m_now, records one frame and clears the repaint flag, and settle
 * repeats paint while the app still animates or is dirty. The input helpers turn keys, text and
 * pointer positions into events. The lookup helpers find regions from the last paint, or
 * operations in a recorded scene, by command or by text.
 */
#include "ShellHarness.h"

#include <algorithm>

#include "app/SampleWorkspace.h"

namespace app_test {

using remote::app::RemoteApp;

ShellHarness::ShellHarness() = default;

void ShellHarness::make(double width, double height) {
    // Sample mode takes both the workspace's connections and its discovered devices.
    auto workspace = remote::app::build_sample_workspace();
    m_app = std::make_unique<RemoteApp>(remote::app::AppMode::Sample, std::move(workspace.connections),
                                        std::move(workspace.devices));
    // The lambda reads m_now through this, so the app sees only time that paint has stepped.
    m_app->set_clock([this] { return m_now; });
    layout(width, height);
    // One paint after layout fills the shell's regions, which region_rect and centre_of read.
    paint();
}

void ShellHarness::make_with(std::vector<remote::actions::ConnectionProfile> profiles, double width, double height) {
    m_app = std::make_unique<RemoteApp>(remote::app::AppMode::Normal, std::move(profiles),
                                        std::vector<remote::app::DiscoveredDevice>{});
    m_app->controller().set_use_keyring(false); // tests never reach the desktop's keyring
    m_app->set_clock([this] { return m_now; });
    layout(width, height);
    paint();
}

void ShellHarness::layout(double width, double height) { m_app->apply_layout({0, 0, width, height}, 1.0); }

pemu_ui::RecordingScene ShellHarness::paint(double seconds) {
    // The step is converted to clock ticks, and duration_cast truncates. With a nanosecond clock,
    // for example, the default 0.016 seconds becomes 16,000,000 ticks.
    m_now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    pemu_ui::RecordingScene scene;
    m_app->paint(scene, m_text);
    // The repaint flag is cleared after each frame, so needs_repaint reports only changes made
    // since then, which settle depends on.
    m_app->clear_repaint();
    return scene;
}

pemu_ui::RecordingScene ShellHarness::settle() {
    pemu_ui::RecordingScene scene = paint();
    // At most 600 more frames, about 9.6 seconds of harness time at the default step, so a
    // never-ending animation ends this loop rather than the test.
    for (int frame = 0; frame < 600 && (m_app->wants_another_frame() || m_app->needs_repaint()); ++frame) {
        scene = paint();
    }
    return scene;
}

bool ShellHarness::key(pemu_ui::LogicalKey key, pemu_ui::Modifiers modifiers) {
    pemu_ui::KeyEvent event;
    event.key = std::move(key);
    event.modifiers = modifiers;
    // Returns whether the app handled the key.
    return m_app->handle_event(event);
}

void ShellHarness::type(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = at + 1;
        // Steps over UTF-8 continuation bytes, whose top two bits are 10, so a character of
        // several bytes goes as one event. For "é", two bytes, next lands two bytes past at.
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0u) == 0x80u) {
            ++next;
        }
        pemu_ui::KeyEvent event;
        event.key = pemu_ui::LogicalKey::of(text.substr(at, next - at));
        // Key and text hold the same character, as for a press that commits text. Whether the app
        // handled it is ignored.
        event.text = text.substr(at, next - at);
        m_app->handle_event(event);
        at = next;
    }
}

bool ShellHarness::move(pemu_ui::Point point) { return m_app->handle_event(pemu_ui::PointerMoved{point}); }

bool ShellHarness::press(pemu_ui::Point point) {
    pemu_ui::PointerButtonEvent event;
    // Only the position is set; every other member of the event keeps its default value.
    event.position = point;
    return m_app->handle_event(event);
}

bool ShellHarness::click(pemu_ui::Point point) {
    const bool taken = press(point);
    pemu_ui::PointerButtonEvent release;
    release.state = pemu_ui::ButtonState::Released;
    release.position = point;
    // The release's result is ignored; click reports only whether the press was taken.
    m_app->handle_event(release);
    return taken;
}

remote::actions::ConnectionId ShellHarness::id_of(const std::string& name) const {
    for (const auto& p : m_app->connections()) {
        if (p.name == name) {
            return p.id;
        }
    }
    // Records a failure but returns a default id, so the test runs on and its later checks show
    // the effect.
    ADD_FAILURE() << "no connection " << name;
    return {};
}

std::optional<pemu_ui::Rect> ShellHarness::region_rect(const remote::app::UiCommand& command) const {
    const auto& regions = m_app->shell().regions().regions();
    // Takes the first matching region in list order.
    const auto it = std::find_if(regions.begin(), regions.end(), [&](const auto& r) { return r.command == command; });
    return it == regions.end() ? std::nullopt : std::optional<pemu_ui::Rect>(it->rect);
}

std::optional<pemu_ui::Point> ShellHarness::centre_of(const remote::app::UiCommand& command) const {
    const auto& regions = m_app->shell().regions().regions();
    // Searches from the back, treating the last region added as the topmost, and returns the
    // midpoint of x0..x1 and y0..y1.
    for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
        if (it->command == command) {
            return pemu_ui::Point{(it->rect.x0 + it->rect.x1) / 2, (it->rect.y0 + it->rect.y1) / 2};
        }
    }
    return std::nullopt;
}

// Returns operation indices rather than shapes, so a test can compare their order with other
// operations in the same scene.
std::vector<std::size_t> rounded_fills_at(const pemu_ui::RecordingScene& scene, const pemu_ui::Rect& rect) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < scene.ops().size(); ++i) {
        if (const auto* fill = std::get_if<pemu_ui::RecordingScene::Fill>(&scene.ops()[i])) {
            if (const auto* rounded = std::get_if<pemu_ui::RoundedRect>(&fill->shape); rounded && rounded->rect == rect) {
                out.push_back(i);
            }
        }
    }
    return out;
}

std::optional<std::size_t> text_index(const pemu_ui::RecordingScene& scene, const std::string& text) {
    for (std::size_t i = 0; i < scene.ops().size(); ++i) {
        if (const auto* run = std::get_if<pemu_ui::TextRun>(&scene.ops()[i]); run && run->text == text) {
            return i;
        }
    }
    return std::nullopt;
}

const pemu_ui::TextRun* find_text(const pemu_ui::RecordingScene& scene, const std::string& text) {
    const auto index = text_index(scene, text);
    // The pointer refers into scene's operations and stays valid only while that scene lives
    // unchanged.
    return index ? &std::get<pemu_ui::TextRun>(scene.ops()[*index]) : nullptr;
}

} // namespace app_test
