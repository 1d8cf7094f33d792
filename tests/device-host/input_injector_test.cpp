/*
 * Drives an InputInjector against a fresh Xvfb server and reads back what the server shows:
 * pointer position, pressed buttons and keys that are down. Each test builds DeviceInput values
 * and passes them through apply with the fixture's screen size. It then polls the server with
 * wait_until, because the injector flushes without waiting for the server. release_all stands for
 * the peer leaving and must lift the keys and buttons it held. A separate test checks which Linux
 * key codes KeyMap gives a keysym.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "device-host/XDisplayProbe.h"
#include "fixtures/TestSupport.h"
#include "fixtures/Xvfb.h"
#include "host/InputInjector.h"
#include "host/KeyMap.h"

namespace remote::host {
namespace {

using device_host_test::key_is_down;
using device_host_test::read_pointer;
using pemu_ui::relay::DeviceInput;

// The same size goes to Xvfb and to every apply call, so the injector's clamping and the server's
// screen bounds agree.
constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 480;

class Injection : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        m_xvfb = test_support::Xvfb::start({static_cast<int>(kWidth), static_cast<int>(kHeight)}, &why);
        ASSERT_TRUE(m_xvfb) << why;
        // Created only after Xvfb is up, since it needs that display; a failure stops the test and
        // prints the injector's error text.
        auto injector = InputInjector::create(m_xvfb->display());
        ASSERT_TRUE(injector.has_value()) << injector.error();
        m_injector.emplace(std::move(*injector));
    }

    void apply(const DeviceInput& input) { m_injector->apply(input, kWidth, kHeight); }

    /// Waits until the server shows the pointer at (x, y); the injector flushes but does not
    /// wait for the server.
    bool pointer_reaches(int x, int y) {
        return test_support::wait_until([&] {
            const auto state = read_pointer(m_xvfb->display());
            return state.x == x && state.y == y;
        });
    }

    /// The server's key code for `keysym`.
    unsigned server_keycode(unsigned long keysym) {
        // Opens its own connection just for the lookup. On failure it returns 0, which X never
        // uses as a key code, so the caller's comparison fails instead of crashing.
        Display* display = XOpenDisplay(m_xvfb->display().c_str());
        if (display == nullptr) {
            return 0;
        }
        const unsigned code = XKeysymToKeycode(display, keysym);
        XCloseDisplay(display);
        return code;
    }

    std::unique_ptr<test_support::Xvfb> m_xvfb;
    std::optional<InputInjector> m_injector;
};

TEST_F(Injection, MotionLandsOnTheScreenPixelClampedToTheScreen) {
    struct Case {
        double x;
        double y;
        int want_x;
        int want_y;
    };
    // The fraction is dropped and the result clamped to 0..639 and 0..479. So 100.7,50.2 gives
    // 100,50, while 640,480 and 639.9,479.9 both give 639,479. -5,-0.5 gives 0,0, and 1e300 and
    // -1e300 clamp to 639 and 0.
    constexpr Case kCases[] = {
        {100.7, 50.2, 100, 50}, {0, 0, 0, 0},     {639.9, 479.9, 639, 479},
        {640, 480, 639, 479},   {-5, -0.5, 0, 0}, {1e300, -1e300, 639, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        apply(DeviceInput::motion(c.x, c.y));
        EXPECT_TRUE(pointer_reaches(c.want_x, c.want_y));
    }
}

TEST_F(Injection, NonFinitePositionsLeaveThePointerWhereItIs) {
    apply(DeviceInput::motion(200, 100));
    ASSERT_TRUE(pointer_reaches(200, 100));
    // A NaN or an infinite coordinate makes the whole move be ignored rather than clamped, so the
    // pointer must stay at 200,100 and not jump to an edge.
    apply(DeviceInput::motion(std::nan(""), 5));
    apply(DeviceInput::motion(5, -std::numeric_limits<double>::infinity()));
    // The server handles one client's requests in order: once a later key press shows, anything
    // the bad moves sent would have been applied.
    apply(DeviceInput::key(true, 30));
    ASSERT_TRUE(test_support::wait_until([&] { return key_is_down(m_xvfb->display(), XK_a); }));
    // Read once, not polled: the key press above already shows the server has processed the bad
    // moves.
    const auto state = read_pointer(m_xvfb->display());
    EXPECT_EQ(state.x, 200);
    EXPECT_EQ(state.y, 100);
}

TEST_F(Injection, ButtonsMapToXButtonsAndAreReleasedWhenThePeerLeaves) {
    struct Case {
        std::uint32_t code;
        unsigned mask;
    };
    // Codes 272, 273 and 274 press X buttons 1, 3 and 2. None is released, so all three are held
    // when release_all runs.
    constexpr Case kCases[] = {{272, Button1Mask}, {273, Button3Mask}, {274, Button2Mask}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        apply(DeviceInput::button(true, c.code));
        EXPECT_TRUE(test_support::wait_until(
            [&] { return (read_pointer(m_xvfb->display()).buttons_mask & c.mask) != 0; }));
    }
    // No release events were applied, so only release_all can clear the three buttons.
    m_injector->release_all();
    EXPECT_TRUE(test_support::wait_until([&] {
        return (read_pointer(m_xvfb->display()).buttons_mask & (Button1Mask | Button2Mask | Button3Mask)) ==
               0;
    }));
}

TEST_F(Injection, KeysPressAndReleaseTheirXKeys) {
    struct Case {
        std::uint32_t code;
        unsigned long keysym;
    };
    constexpr Case kCases[] = {{30, XK_a},       {11, XK_0},      {29, XK_Control_L},
                               {42, XK_Shift_L}, {28, XK_Return}, {108, XK_Down}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        apply(DeviceInput::key(true, c.code));
        EXPECT_TRUE(test_support::wait_until([&] { return key_is_down(m_xvfb->display(), c.keysym); }));
        // Releasing the same code must lift the key before the next case, so a stuck key fails
        // here rather than confusing a later case.
        apply(DeviceInput::key(false, c.code));
        EXPECT_TRUE(test_support::wait_until([&] { return !key_is_down(m_xvfb->display(), c.keysym); }));
    }
}

TEST_F(Injection, HeldKeysAreReleasedWhenThePeerLeaves) {
    // Codes 29 and 17 hold Control and W together; one release_all call must lift both.
    apply(DeviceInput::key(true, 29));
    apply(DeviceInput::key(true, 17));
    ASSERT_TRUE(test_support::wait_until([&] { return key_is_down(m_xvfb->display(), XK_w); }));
    m_injector->release_all();
    EXPECT_TRUE(test_support::wait_until([&] {
        return !key_is_down(m_xvfb->display(), XK_w) && !key_is_down(m_xvfb->display(), XK_Control_L);
    }));
}

TEST_F(Injection, UnknownCodesAndHintsReachNothingOnTheServer) {
    apply(DeviceInput::motion(300, 200));
    ASSERT_TRUE(pointer_reaches(300, 200));
    // 271 and 275 sit just outside the button codes 272 to 274, and 12 and 59 are among the codes
    // KeyMap gives no keysym. Each code is sent both as a key press and as a button press.
    for (const std::uint32_t code : {0U, 12U, 59U, 125U, 271U, 275U, 0xffffffffU}) {
        SCOPED_TRACE(code);
        apply(DeviceInput::key(true, code));
        apply(DeviceInput::button(true, code));
    }
    // A press hint must neither press anything nor move the pointer.
    apply(DeviceInput::press_hint());
    apply(DeviceInput::key(false, 30)); // a release of a key never pressed
    // The server handles one client's requests in order: once this last press shows, anything
    // sent before it would show too.
    apply(DeviceInput::key(true, 57));
    ASSERT_TRUE(test_support::wait_until([&] { return key_is_down(m_xvfb->display(), XK_space); }));
    const auto server = device_host_test::keys_down(m_xvfb->display());
    // Space must be the only key down; any other entry means an unknown code, the hint or the
    // stray release reached the server.
    EXPECT_EQ(server, (std::vector<unsigned>{server_keycode(XK_space)}));
    const auto pointer = read_pointer(m_xvfb->display());
    // All five button masks are checked, since an unknown button code could land on any of them.
    EXPECT_EQ(pointer.buttons_mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask),
              0U);
    EXPECT_EQ(pointer.x, 300);
    EXPECT_EQ(pointer.y, 200);
}

// Every code in the first list must map to a keysym. The second list must map to none; it holds
// gaps between the sent codes and the button code 272.
TEST(KeyMap, EveryPeerKeyHasAKeysymAndOthersHaveNone) {
    // The peer's keyboard sends exactly these codes; each must reach the screen.
    constexpr std::uint32_t kSent[] = {1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,  14, 15,
                                       16, 17, 18, 19, 20, 21, 22, 23,  24,  25,  28,  29, 30,
                                       31, 32, 33, 34, 35, 36, 37, 38,  42,  44,  45,  46, 47,
                                       48, 49, 50, 54, 56, 57, 97, 100, 103, 105, 106, 108};
    for (const auto code : kSent) {
        EXPECT_TRUE(keysym_for_linux_key(code).has_value()) << code;
    }
    for (const std::uint32_t code : {0U, 12U, 13U, 26U, 58U, 59U, 102U, 104U, 107U, 111U, 272U}) {
        EXPECT_FALSE(keysym_for_linux_key(code).has_value()) << code;
    }
}

} // namespace
} // namespace remote::host
