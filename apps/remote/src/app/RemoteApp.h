#pragma once

#include <string>
#include <string_view>

#include "actions/ActionHost.h"
#include "ui/Widget.h"

namespace remote::app {

/// How a RemoteApp was built.
enum class AppMode { Normal, Sample };

/// The application object: owns every piece of UI-thread state and implements the toolkit's
/// widget interface. UI thread only.
class RemoteApp final : public pemu_ui::Widget {
public:
    /// The launch constructor: normal or sample mode by PEMU_REMOTE_SAMPLE, then the review
    /// surface named in the context (an unknown name does nothing).
    static std::unique_ptr<RemoteApp> create(const std::string& review_surface);
    /// Empty lists, no review surface, no environment read.
    static std::unique_ptr<RemoteApp> create_plain();

    explicit RemoteApp(AppMode mode);

    [[nodiscard]] AppMode mode() const { return m_mode; }
    /// The review surface applied at construction, empty when none was.
    [[nodiscard]] const std::string& applied_surface() const { return m_applied_surface; }

    // Widget interface.
    [[nodiscard]] std::string_view type_name() const override { return "remote::app::RemoteApp"; }
    [[nodiscard]] std::string_view name() const override { return "RemoteApp"; }
    pemu_ui::ActionHost* action_host() override { return &m_action_host; }
    void document_changed(pemu_ui::doc::Document& document) override;
    [[nodiscard]] bool document_pending_until_synchronised() const override { return !m_synchronised; }
    void apply_layout(const pemu_ui::Rect& bounds, double scale) override;
    void paint(pemu_ui::Scene& scene, pemu_ui::TextRenderer& text) override;
    [[nodiscard]] pemu_ui::Rect bounds() const override { return m_bounds; }
    void set_reduced_motion(bool reduced) override { m_reduced_motion = reduced; }
    [[nodiscard]] bool needs_repaint() const override { return m_dirty; }
    void add_damage(std::vector<pemu_ui::Rect>& damage) const override;
    void clear_repaint() override { m_dirty = false; }

private:
    void apply_review_surface(std::string_view name);

    AppMode m_mode;
    std::string m_applied_surface;
    pemu_ui::ActionHost m_action_host;
    pemu_ui::Rect m_bounds;
    double m_scale = 1.0;
    bool m_synchronised = false;
    bool m_reduced_motion = false;
    bool m_dirty = true;
};

} // namespace remote::app
