#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/RemoteApp.h"
#include "platform/ui/RecordingScene.h"

namespace {

using pemu_endpoint::EndpointId;
using pemu_ui::AccessNode;
using pemu_ui::SemanticAction;
using pemu_ui::SemanticActionKind;
using pemu_ui::discovery::DiscoveredDevice;
using remote::app::RemoteApp;
namespace cmd = remote::app::cmd;

EndpointId id_of(std::uint8_t seed) {
    EndpointId::Bytes bytes{};
    bytes.fill(seed);
    return EndpointId::from_secret_seed(bytes);
}

const AccessNode* find(const AccessNode& node, const std::string& id) {
    if (node.id == id) {
        return &node;
    }
    for (const auto& child : node.children) {
        if (const auto* found = find(child, id)) {
            return found;
        }
    }
    return nullptr;
}

/// The window as the loop drives it: a list arrives between turns, and each turn paints only
/// when the application asks for it.
class DiscoveredDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        m_app = RemoteApp::create_plain();
        m_app->apply_layout({0, 0, 1280, 800}, 1.0);
        m_app->dispatch(cmd::NewConnection{});
        m_app->dispatch(cmd::SetKind{remote::actions::ConnectionKind::Pemu});
        turn();
    }
    /// One loop turn; true when it painted.
    bool turn() {
        if (!m_app->needs_repaint()) {
            return false;
        }
        pemu_ui::RecordingScene scene;
        m_app->paint(scene, m_text);
        m_app->clear_repaint();
        return true;
    }
    std::optional<AccessNode> tree() const { return m_app->accessibility_node(); }

    app_test::PrivateHome m_home;
    pemu_ui::TextRenderer m_text;
    std::unique_ptr<RemoteApp> m_app;
};

TEST_F(DiscoveredDevices, ANewListRepaintsTheFormAndTheTreeAndPicksFollowIt) {
    const auto studio = id_of(1);
    const auto garage = id_of(2);
    ASSERT_FALSE(turn());
    m_app->discovered_devices_changed(
        {{"Studio", studio, "127.0.0.1:4711", true}, {"Garage", garage, "", false}});
    EXPECT_TRUE(turn()) << "a changed list must repaint the form";

    auto root = tree();
    ASSERT_TRUE(root);
    const auto* row = find(*root, "remote.device:1");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->label, "Garage");
    EXPECT_EQ(row->value, garage.to_string());
    EXPECT_EQ(row->description, "Offline");

    // An id that disagreeing announcements claim is said to be so; only the handshake can tell
    // which of them is the device.
    m_app->discovered_devices_changed(
        {{"Studio", studio, "127.0.0.1:4711", true, true}, {"Garage", garage, "", false}});
    EXPECT_TRUE(turn());
    root = tree();
    ASSERT_TRUE(root);
    const auto* claimed = find(*root, "remote.device:0");
    ASSERT_NE(claimed, nullptr);
    EXPECT_EQ(claimed->description, "Online, several claim this id");
    row = find(*root, "remote.device:1");
    ASSERT_NE(row, nullptr);

    ASSERT_TRUE(m_app->semantic_action("remote.device:1", SemanticAction{SemanticActionKind::Activate, {}}));
    EXPECT_EQ(m_app->form().form.host, garage.to_string());
    turn();

    // The device came online and the other one is no longer listed: the rows follow, and an
    // index from the longer list is ignored.
    m_app->discovered_devices_changed({{"Garage", garage, "192.0.2.7:4711", true}});
    EXPECT_TRUE(turn());
    root = tree();
    ASSERT_TRUE(root);
    row = find(*root, "remote.device:0");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->label, "Garage");
    EXPECT_EQ(row->description, "Online");
    EXPECT_TRUE(row->selected) << "the picked device stays the selected row";
    EXPECT_EQ(find(*root, "remote.device:1"), nullptr);
    // The form now holds values no device has, so a stale pick that did anything would show.
    ASSERT_TRUE(
        m_app->semantic_action("remote.field:name", SemanticAction{SemanticActionKind::SetValue, "Mine"}));
    const std::string typed_host = id_of(3).to_string();
    ASSERT_TRUE(m_app->semantic_action("remote.field:host",
                                       SemanticAction{SemanticActionKind::SetValue, typed_host}));
    m_app->semantic_action("remote.device:1", SemanticAction{SemanticActionKind::Activate, {}});
    EXPECT_EQ(m_app->form().form.host, typed_host);
    EXPECT_EQ(m_app->form().form.name, "Mine");
}

} // namespace
