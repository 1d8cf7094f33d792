#include "app/RemoteApp.h"

#include <algorithm>

#include "app/LaunchConfig.h"
#include "ui/Theme.h"

namespace remote::app {

std::unique_ptr<RemoteApp> RemoteApp::create(const std::string& review_surface) {
    auto app = std::make_unique<RemoteApp>(sample_mode_requested() ? AppMode::Sample : AppMode::Normal);
    app->apply_review_surface(review_surface);
    return app;
}

std::unique_ptr<RemoteApp> RemoteApp::create_plain() { return std::make_unique<RemoteApp>(AppMode::Normal); }

RemoteApp::RemoteApp(AppMode mode) : m_mode(mode) {}

void RemoteApp::apply_review_surface(std::string_view name) {
    if (std::find(kReviewSurfaces.begin(), kReviewSurfaces.end(), name) == kReviewSurfaces.end()) {
        return;
    }
    m_applied_surface = std::string(name);
}

void RemoteApp::document_changed(pemu_ui::doc::Document& /*document*/) {
    if (!m_synchronised) {
        m_synchronised = true;
        m_dirty = true;
    }
}

void RemoteApp::apply_layout(const pemu_ui::Rect& bounds, double scale) {
    if (bounds != m_bounds || scale != m_scale) {
        m_bounds = bounds;
        m_scale = scale;
        m_dirty = true;
    }
}

void RemoteApp::add_damage(std::vector<pemu_ui::Rect>& damage) const {
    if (m_dirty) {
        damage.push_back(m_bounds);
    }
}

void RemoteApp::paint(pemu_ui::Scene& scene, pemu_ui::TextRenderer& text) {
    const auto& colors = pemu_ui::Colors::dark();
    scene.fill(pemu_ui::RectShape{m_bounds}, colors.window_background);
    const bool narrow = m_bounds.width() < 720;
    text.draw_text_weighted(scene, narrow ? "Remote" : "Remote Machines", {m_bounds.x0 + 24, m_bounds.y0 + 16}, 22,
                            pemu_ui::FontWeight::Bold, colors.strong_text);
}

} // namespace remote::app
