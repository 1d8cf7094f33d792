/*
 * Checks that a headless render gives the root widget its window services before its first layout.
 * The widget here pastes into a text field while it is being laid out. It reports the field's text
 * through a shared string, which the test reads after render_headless returns. The string is
 * "pasted" only if the clipboard the widget filled was also the one the field read, with a text
 * renderer at hand during layout.
 */
#include <gtest/gtest.h>

#include "fixtures/TestSupport.h"
#include "platform/ui/Headless.h"
#include "platform/ui/TextInput.h"

using namespace pemu_ui;

namespace {

/// A widget with one text field that pastes into it during layout, as a page restoring a
/// field's contents would: it needs the window's services before its first layout.
class PastingWidget final : public Widget {
public:
    // The widget is built and owned inside render_headless, so its result comes out through this
    // shared string rather than through a member the test could reach.
    explicit PastingWidget(std::shared_ptr<std::string> seen) : m_seen(std::move(seen)) {}
    std::string_view type_name() const override { return "test::PastingWidget"; }
    // Keeps a copy of the services so apply_layout can use the clipboard and text renderer later.
    void attach_services(const WindowServices& services) override { m_services.emplace(services); }
    void apply_layout(const Rect& bounds, double) override {
        // On failure ASSERT_TRUE returns from apply_layout, so no paste is tried without services,
        // and the string-compare in the test fails as well.
        ASSERT_TRUE(m_services.has_value()) << "layout came before the services";
        m_field.apply_layout_external(Rect{bounds.x0 + 10, 10, bounds.x1 - 10, 40});
        m_field.set_focused(true);
        // The field is focused and handed the same clipboard that is filled here. If Control+v is
        // taken as a paste, the field's text becomes "pasted".
        m_services->clipboard.set_text("pasted");
        KeyEvent paste;
        paste.key = LogicalKey::of(std::string("v"));
        paste.modifiers.control = true;
        m_field.handle_event(paste, m_services->text, m_services->clipboard);
        *m_seen = m_field.text();
    }
    void paint(Scene& scene, TextRenderer& text) override { m_field.draw(scene, text); }

private:
    std::shared_ptr<std::string> m_seen;
    std::optional<WindowServices> m_services;
    TextInput m_field = TextInput::local();
};

} // namespace

TEST(HeadlessServices, WidgetGetsATextRendererAndAPrivateClipboardBeforeLayout) {
    test_support::TempDir dir;
    auto seen = std::make_shared<std::string>();
    AppDescriptor descriptor;
    descriptor.construct = [&](const LaunchContext&) -> std::unique_ptr<Widget> {
        return std::make_unique<PastingWidget>(seen);
    };
    launch::LaunchOptions options;
    options.screenshot_path = dir.file("out.png");
    options.width = 200;
    options.height = 60;
    auto written = launch::render_headless(descriptor, options);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*seen, "pasted");
}
