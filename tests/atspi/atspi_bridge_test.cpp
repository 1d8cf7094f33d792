// The bridge itself on a private session bus (the accessibility bus and registry start from it
// on demand), in this process: the test reads and acts through the ATK objects the bridge
// publishes, the way the desktop's ATK bridge does for a client, and turns the bridge as the
// window loop would, whenever its waker asks.

#include <gtest/gtest.h>

#include <atk/atk.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "atspi/SessionBus.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/TestSupport.h"
#include "platform/ui/Widget.h"
#include "platform/ui/atspi/AccessibilityBridge.h"

#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace {

using pemu_ui::AccessNode;
using pemu_ui::AccessRole;
using pemu_ui::SemanticAction;
using test_support::ScopedEnv;

/// Each wait for the bridge's waker; it normally answers at once.
constexpr auto kWakeLimit = std::chrono::seconds(10);
/// How long the waker must stay silent for the bridge to count as settled.
constexpr auto kQuietFor = std::chrono::milliseconds(300);

/// A window with one button whose label counts its presses.
class CountingWidget final : public pemu_ui::Widget {
public:
    [[nodiscard]] std::string_view type_name() const override { return "CountingWidget"; }
    [[nodiscard]] std::optional<AccessNode> accessibility_node() const override {
        std::vector<AccessNode> children;
        children.push_back(AccessNode::of(AccessRole::Button, "Pressed " + std::to_string(presses))
                               .identified("counter", true));
        return AccessNode::of(AccessRole::Window, "Counter").with_children(std::move(children));
    }
    bool semantic_action(std::string_view id, const SemanticAction& /*action*/) override {
        if (id != "counter") {
            return false;
        }
        ++presses;
        return true;
    }
    int presses = 0;
};

class Bridge : public ::testing::Test {
protected:
    // The desktop's accessibility library keeps its session bus connection for the life of the
    // process, so every test of the process uses one bus.
    static void SetUpTestSuite() {
        std::string why;
        s_bus = test_support::SessionBus::start(&why).release();
        s_why = why;
        if (s_bus != nullptr) {
            const char* address = s_bus->address().c_str();
            s_env.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address));
            s_env.push_back(std::make_unique<ScopedEnv>("AT_SPI_BUS_ADDRESS", nullptr));
            s_env.push_back(std::make_unique<ScopedEnv>("NO_AT_BRIDGE", nullptr));
        }
    }
    static void TearDownTestSuite() {
        s_env.clear();
        delete s_bus;
        s_bus = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(s_bus, nullptr) << s_why;
        pemu_ui::atspi::BridgeOptions options;
        options.application_name = "Counter test";
        options.wake = [this] { m_wakes.fetch_add(1); };
        options.window_active = [this] { return m_window_active.load(); };
        auto bridge = pemu_ui::atspi::AccessibilityBridge::start(m_widget, std::move(options));
        ASSERT_TRUE(bridge) << bridge.error();
        m_bridge = std::move(*bridge);
    }

    void TearDown() override { m_bridge.reset(); }

    /// Turns the bridge each time its waker asks, until nothing has asked for a while.
    void settle() {
        int seen = -1;
        while (m_wakes.load() != seen) {
            seen = m_wakes.load();
            m_bridge->pump();
            (void)test_support::wait_until([&] { return m_wakes.load() != seen; }, kQuietFor);
        }
    }

    /// The window's frame, as a client finds it from the application.
    AtkObject* frame() {
        AtkObject* application = atk_get_root();
        EXPECT_NE(application, nullptr);
        EXPECT_EQ(atk_object_get_n_accessible_children(application), 1);
        AtkObject* window = atk_object_ref_accessible_child(application, 0);
        g_object_unref(window); // the bridge keeps it
        return window;
    }

    AtkObject* button() {
        AtkObject* child = atk_object_ref_accessible_child(frame(), 0);
        g_object_unref(child);
        return child;
    }

    static inline test_support::SessionBus* s_bus = nullptr;
    static inline std::string s_why;
    static inline std::vector<std::unique_ptr<ScopedEnv>> s_env;
    CountingWidget m_widget;
    std::atomic<int> m_wakes{0};
    std::atomic<bool> m_window_active{true};
    std::unique_ptr<pemu_ui::atspi::AccessibilityBridge> m_bridge;
};

TEST_F(Bridge, AClientReadingRightAfterAnActionSeesWhatItDid) {
    settle();
    AtkObject* pressed = button();
    ASSERT_STREQ(atk_object_get_name(pressed), "Pressed 0");
    ASSERT_TRUE(atk_action_do_action(ATK_ACTION(pressed), 0));
    // No turn of the loop in between: a client's next request may be answered in the same turn.
    EXPECT_STREQ(atk_object_get_name(button()), "Pressed 1");
    EXPECT_EQ(m_widget.presses, 1);
    settle();
}

TEST_F(Bridge, WhatARebuildAnnouncesWakesTheLoop) {
    settle();
    ASSERT_STREQ(atk_object_get_name(button()), "Pressed 0");
    settle();
    // The widget changes on its own (a paint): the next turn's rebuild renames the button.
    m_widget.presses = 5;
    m_bridge->note_tree_changed();
    const int before = m_wakes.load();
    m_bridge->pump();
    EXPECT_STREQ(atk_object_get_name(button()), "Pressed 5");
    EXPECT_TRUE(test_support::wait_until([&] { return m_wakes.load() != before; }, kWakeLimit))
        << "the rebuild's announcements never woke the loop";
    settle();
}

TEST_F(Bridge, TheFrameFollowsTheWindowsFocus) {
    settle();
    AtkObject* window = frame();
    ASSERT_TRUE(ATK_IS_WINDOW(window));
    std::vector<std::string> heard;
    const auto on_activate = +[](AtkObject*, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back("activate");
    };
    const auto on_deactivate = +[](AtkObject*, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back("deactivate");
    };
    const gulong activate = g_signal_connect(window, "activate", G_CALLBACK(on_activate), &heard);
    const gulong deactivate = g_signal_connect(window, "deactivate", G_CALLBACK(on_deactivate), &heard);
    const auto active = [&] {
        AtkStateSet* states = atk_object_ref_state_set(window);
        const bool on = atk_state_set_contains_state(states, ATK_STATE_ACTIVE) != FALSE;
        g_object_unref(states);
        return on;
    };
    EXPECT_TRUE(active());
    m_window_active = false;
    m_bridge->pump();
    EXPECT_FALSE(active());
    m_window_active = true;
    m_bridge->pump();
    EXPECT_TRUE(active());
    EXPECT_EQ(heard, (std::vector<std::string>{"deactivate", "activate"}));
    g_signal_handler_disconnect(window, activate);
    g_signal_handler_disconnect(window, deactivate);
    settle();
}

} // namespace
