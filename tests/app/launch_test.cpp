/*
 * Checks how the remote app starts: sample mode from PEMU_REMOTE_SAMPLE, which review surface
 * names apply, when this device's identity key is created, how the title is painted at two widths,
 * and how the built program behaves with no display. In-process tests build apps with
 * RemoteApp::create or create_plain. The headless tests run REMOTE_BINARY through
 * test_support::run_command with DISPLAY and WAYLAND_DISPLAY cleared and PEMU_REMOTE_DOCUMENT
 * pointed into a temporary folder. Each test holds its environment changes in ScopedEnv objects
 * for the length of a scope.
 */
#include <gtest/gtest.h>

#include <cairo.h>
#include <cstdlib>

#include "AppTestSupport.h"
#include "app/LaunchConfig.h"
#include "app/RemoteApp.h"
#include "fixtures/TestSupport.h"
#include "platform/endpoint/Identity.h"
#include "platform/ui/RecordingScene.h"

#include <nlohmann/json.hpp>

using remote::app::AppMode;
using remote::app::RemoteApp;

using app_test::ScopedEnv;

namespace {

/// Every launch here, in this process or in the program it starts, keeps to a private home.
class Launch : public ::testing::Test {
  protected:
    // Built before each test body and destroyed after it; the device-form test derives the
    // expected endpoint.key path from its folder.
    app_test::PrivateHome m_home;
};

/// The review surfaces that start a real connection attempt to a sample address: with live
/// sessions off they stop at "not available", but their trees are not compared, so no test
/// ever depends on what such an address would answer.
bool tries_an_address(std::string_view surface) {
    // Exactly two names match here, and the dump test relies on that when it expects
    // kReviewSurfaces.size() - 2 compared trees.
    return surface == "session-ssh" || surface == "session-vnc";
}

} // namespace

// Only the exact string "1" selects Sample mode. An unset variable, an empty string, "0", "11", a
// leading zero, a trailing space and a word all leave Normal.
TEST_F(Launch, SampleModeOnlyForExactlyOne) {
    struct Case {
        const char* value;
        AppMode mode;
    };
    constexpr Case kCases[] = {
        {nullptr, AppMode::Normal}, {"", AppMode::Normal},  {"0", AppMode::Normal}, {"11", AppMode::Normal},
        {"01", AppMode::Normal},    {"1 ", AppMode::Normal}, {"yes", AppMode::Normal}, {"1", AppMode::Sample},
    };
    for (const auto& c : kCases) {
        // SCOPED_TRACE needs a printable label, so the unset case is shown as "(unset)" rather
        // than passing a null pointer.
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        ScopedEnv env("PEMU_REMOTE_SAMPLE", c.value);
        // The app is created inside the ScopedEnv scope, so it sees the value set for this case.
        EXPECT_EQ(RemoteApp::create("")->mode(), c.mode);
        EXPECT_EQ(RemoteApp::create_plain()->mode(), AppMode::Normal); // the plain constructor ignores it
    }
}

// An unknown or empty name does not make creation fail; it leaves applied_surface empty. The size
// check pins the list at 14 entries, which the dump test below also walks.
TEST_F(Launch, OnlyKnownReviewSurfacesApply) {
    EXPECT_EQ(RemoteApp::create("form")->applied_surface(), "form");
    EXPECT_EQ(RemoteApp::create("confirm-ssh-trust")->applied_surface(), "confirm-ssh-trust");
    EXPECT_EQ(RemoteApp::create("no-such-surface")->applied_surface(), "");
    EXPECT_EQ(RemoteApp::create("")->applied_surface(), "");
    EXPECT_EQ(remote::app::kReviewSurfaces.size(), 14u);
}

// The identity key is created lazily. Opening the new-connection form is not enough; switching its
// kind to Pemu triggers the lookup. The test then loads the same key file itself and expects the
// grouped id shown in the form to match it.
TEST_F(Launch, ThisDevicesIdIsLookedUpWhenTheDeviceFormFirstShows) {
    const std::string key = m_home.dir.path() + "/state/pemu/endpoint.key";
    auto app = RemoteApp::create("");
    app->dispatch(remote::app::cmd::NewConnection{});
    EXPECT_FALSE(test_support::read_file(key).has_value()) << "no device form yet, no identity made";
    EXPECT_FALSE(app->window_state().own_device.looked_up());

    app->dispatch(remote::app::cmd::SetKind{remote::actions::ConnectionKind::Pemu});
    // The app has just written this file, so load_or_create reads the same identity rather than
    // making a new one.
    auto identity = pemu_endpoint::Identity::load_or_create(key);
    ASSERT_TRUE(identity.has_value()) << identity.error();
    EXPECT_EQ(app->window_state().own_device.grouped, identity->id().to_grouped_string());

    // A state folder that cannot hold the identity is explained instead of an id.
    ScopedEnv unusable("XDG_STATE_HOME", "/proc/no-such-folder");
    // A folder cannot be created under /proc, so the identity cannot be stored. The form then
    // shows an explanation with a fixed prefix and leaves grouped empty.
    auto refused = RemoteApp::create("");
    refused->dispatch(remote::app::cmd::NewConnection{});
    refused->dispatch(remote::app::cmd::SetKind{remote::actions::ConnectionKind::Pemu});
    EXPECT_TRUE(refused->window_state().own_device.grouped.empty());
    // rfind(prefix, 0) == 0 checks that the text starts with the prefix.
    EXPECT_EQ(refused->window_state().own_device.text().rfind("This device's id is unavailable: ", 0), 0u)
        << refused->window_state().own_device.text();
}

// At 1280 wide the first painted text is the full title, and at 500 it is the short one. In both
// cases it is drawn at size 22 and origin (88, 16), where 88 is 64 plus the 24 page margin.
TEST_F(Launch, PaintsTheTitleForTheWidth) {
    pemu_ui::TextRenderer text;
    for (auto [width, title] : {std::pair{1280.0, "Remote Machines"}, std::pair{500.0, "Remote"}}) {
        auto app = RemoteApp::create_plain();
        app->apply_layout({0, 0, width, 800}, 1.0);
        pemu_ui::RecordingScene scene;
        app->paint(scene, text);
        auto texts = scene.texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front().text, title);
        EXPECT_EQ(texts.front().origin, (pemu_ui::Point{64 + 24, 16})) << "beside the rail or its gutter";
        EXPECT_EQ(texts.front().size, 22);
    }
}

// Runs the built program headless with --surface form and --screenshot. Without --size the PNG
// comes out 1280 by 800, and the file named in PEMU_REMOTE_DOCUMENT must still be absent
// afterwards.
TEST_F(Launch, ScreenshotWithoutADisplayWritesTheWindowSizedPng) {
    test_support::TempDir dir;
    const auto png_path = dir.file("form.png");
    ScopedEnv no_display("DISPLAY", nullptr);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv document("PEMU_REMOTE_DOCUMENT", dir.file("document.sqlite").c_str());
    ASSERT_EQ(test_support::run_command({REMOTE_BINARY, "--surface", "form", "--screenshot", png_path}), 0);
    // The PNG is read back through cairo only to check its pixel size, and the surface is released
    // before the document check.
    cairo_surface_t* png = cairo_image_surface_create_from_png(png_path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 1280);
    EXPECT_EQ(cairo_image_surface_get_height(png), 800);
    cairo_surface_destroy(png);
    // A screenshot renders against a scratch document and never creates the user's one.
    EXPECT_FALSE(test_support::read_file(dir.file("document.sqlite")).has_value());
}

// Without a display and without --screenshot the program refuses to open a window. Stderr is
// merged into stdout by the shell, so the refusal message that mentions --screenshot can be
// searched for.
TEST_F(Launch, WindowWithoutADisplayExplainsTheHeadlessScreenshot) {
    test_support::TempDir dir;
    ScopedEnv no_display("DISPLAY", nullptr);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv document("PEMU_REMOTE_DOCUMENT", dir.file("document.sqlite").c_str());
    const std::string command = std::string(REMOTE_BINARY) + " 2>&1";
    std::string output;
    const int status = test_support::run_command({"/bin/sh", "-c", command}, &output);
    // A refused start exits with 1; a crash (reported as -1) must not pass for it.
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("--screenshot"), std::string::npos) << output;
}

// Renders every review surface in sample mode at 700x800, writing a screenshot and an
// accessibility tree as JSON. Each run must exit 0 and write both files. Only surfaces that
// tries_an_address does not match have their trees parsed and compared.
TEST_F(Launch, EveryReviewSurfaceDumpsItsTreeWithItsScreenshot) {
    test_support::TempDir dir;
    ScopedEnv no_display("DISPLAY", nullptr);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv sample("PEMU_REMOTE_SAMPLE", "1");
    ScopedEnv document("PEMU_REMOTE_DOCUMENT", dir.file("document.sqlite").c_str());
    std::size_t compared = 0;
    for (const auto surface : remote::app::kReviewSurfaces) {
        SCOPED_TRACE(surface);
        const std::string name(surface);
        const auto json_path = dir.file(name + ".json");
        ASSERT_EQ(test_support::run_command({REMOTE_BINARY, "--surface", name, "--size", "700x800", "--screenshot",
                                             dir.file(name + ".png"), "--dump-accessibility", json_path}),
                  0);
        EXPECT_TRUE(test_support::read_file(dir.file(name + ".png")).has_value());
        const auto text = test_support::read_file(json_path);
        ASSERT_TRUE(text.has_value());
        // The two session surfaces must still write both files, but they are skipped before their
        // JSON is parsed.
        if (tries_an_address(surface)) {
            continue;
        }
        ++compared;
        const auto tree = nlohmann::json::parse(*text);
        EXPECT_EQ(tree["role"], "window");
        EXPECT_EQ(tree["label"], "Remote");
        // The bounds follow the --size argument, not the default 1280 by 800 window.
        EXPECT_EQ(tree["bounds"], nlohmann::json::array({0, 0, 700, 800}));
        // Narrow at 700: the toolbar leads with the rail's toggle, whose numeric id is fixed.
        const auto& toggle = tree["children"][0]["children"][0];
        EXPECT_EQ(toggle["id"], "remote.nav.toggle");
        EXPECT_EQ(toggle["node_id"], "0x4423fd9cbbc9033f");
    }
    // Catches a loop that silently compares fewer surfaces than expected: exactly two are skipped.
    EXPECT_EQ(compared, remote::app::kReviewSurfaces.size() - 2);
}
