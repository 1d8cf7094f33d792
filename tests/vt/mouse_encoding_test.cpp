// Pointer events over the terminal turned into the reports a remote program asked for.

#include <gtest/gtest.h>

#include <string>

#include "vt/MouseEncoding.h"

namespace remote::vt {
namespace {

using Action = MouseAction;
using Button = MouseButton;

constexpr MouseProtocol kX10Press{MouseTracking::Press, false};
constexpr MouseProtocol kNormal{MouseTracking::PressRelease, false};
constexpr MouseProtocol kButtonMotion{MouseTracking::ButtonMotion, false};
constexpr MouseProtocol kAnyMotion{MouseTracking::AnyMotion, false};
constexpr MouseProtocol kSgr{MouseTracking::PressRelease, true};
constexpr MouseProtocol kSgrButtonMotion{MouseTracking::ButtonMotion, true};
constexpr MouseProtocol kSgrAnyMotion{MouseTracking::AnyMotion, true};
constexpr MouseProtocol kOff{MouseTracking::None, true};

// One expectation row. `bytes` is compared as a NUL-terminated C string, so the expected report is
// the whole text up to its first NUL.
struct Case {
    const char* name;
    MouseProtocol protocol;
    MouseEvent event;
    const char* bytes;
};

/// ESC [ M and three bytes 32 + value.
std::string x10(unsigned code, unsigned col, unsigned row) {
    // Each value is offset by 32 and narrowed to one char. For example, x10(0, 5, 10) gives ESC [
    // M followed by the bytes 32, 37 and 42. The caller passes wire positions, which are already
    // one-based, not cells.
    return std::string("\x1b[M") + static_cast<char>(32 + code) + static_cast<char>(32 + col) +
           static_cast<char>(32 + row);
}

// The expected codes add a button base (left 0, middle 1, right 2, wheels 64 to 67, back 128,
// forward 129), then Shift 4, Alt 8, Control 16, and 32 for motion. So right with all three
// modifiers is 2+4+8+16 = 30, Control+wheel down is 65+16 = 81, a Control+middle drag is 1+16+32 =
// 49, and motion with no button is 3+32 = 35.
TEST(MouseEncoding, ButtonsModifiersAndActionsInBothForms) {
    // The cell (4, 9) is column 5, row 10 on the wire.
    const Case kCases[] = {
        // The SGR form names the button on release and ends it with "m".
        {"left press", kSgr, {Action::Press, Button::Left, 4, 9}, "\x1b[<0;5;10M"},
        {"left release", kSgr, {Action::Release, Button::Left, 4, 9}, "\x1b[<0;5;10m"},
        {"middle press", kSgr, {Action::Press, Button::Middle, 4, 9}, "\x1b[<1;5;10M"},
        {"right release", kSgr, {Action::Release, Button::Right, 4, 9}, "\x1b[<2;5;10m"},
        {"wheel up", kSgr, {Action::Press, Button::WheelUp, 4, 9}, "\x1b[<64;5;10M"},
        {"wheel down", kSgr, {Action::Press, Button::WheelDown, 4, 9}, "\x1b[<65;5;10M"},
        {"wheel left", kSgr, {Action::Press, Button::WheelLeft, 4, 9}, "\x1b[<66;5;10M"},
        {"wheel right", kSgr, {Action::Press, Button::WheelRight, 4, 9}, "\x1b[<67;5;10M"},
        {"back", kSgr, {Action::Press, Button::Back, 4, 9}, "\x1b[<128;5;10M"},
        {"forward release", kSgr, {Action::Release, Button::Forward, 4, 9}, "\x1b[<129;5;10m"},
        {"Shift", kSgr, {Action::Press, Button::Left, 4, 9, true, false, false}, "\x1b[<4;5;10M"},
        {"Alt", kSgr, {Action::Press, Button::Left, 4, 9, false, true, false}, "\x1b[<8;5;10M"},
        {"Control", kSgr, {Action::Press, Button::Left, 4, 9, false, false, true}, "\x1b[<16;5;10M"},
        {"all three on the right",
         kSgr,
         {Action::Press, Button::Right, 4, 9, true, true, true},
         "\x1b[<30;5;10M"},
        {"Control+wheel down",
         kSgr,
         {Action::Press, Button::WheelDown, 0, 0, false, false, true},
         "\x1b[<81;1;1M"},
        {"drag with the left", kSgrButtonMotion, {Action::Motion, Button::Left, 4, 9}, "\x1b[<32;5;10M"},
        {"drag with Control+middle",
         kSgrButtonMotion,
         {Action::Motion, Button::Middle, 4, 9, false, false, true},
         "\x1b[<49;5;10M"},
        {"motion without a button", kSgrAnyMotion, {Action::Motion, Button::None, 4, 9}, "\x1b[<35;5;10M"},
        {"far beyond the X10 limit", kSgr, {Action::Press, Button::Left, 999, 4999}, "\x1b[<0;1000;5000M"},
        {"a release on the largest cell",
         kSgr,
         {Action::Release, Button::Left, 65534, 65534},
         "\x1b[<0;65535;65535m"},
    };
    // SCOPED_TRACE attaches the case name to any failure, so one bad row is identifiable without
    // stopping the loop.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_mouse(c.protocol, c.event), c.bytes);
    }

    // The same events in the X10 form: a release is code 3 whichever button went up.
    const struct {
        const char* name;
        MouseProtocol protocol;
        MouseEvent event;
        std::string bytes;
    } kX10Cases[] = {
        {"left press", kNormal, {Action::Press, Button::Left, 4, 9}, x10(0, 5, 10)},
        {"left release", kNormal, {Action::Release, Button::Left, 4, 9}, x10(3, 5, 10)},
        {"right release", kNormal, {Action::Release, Button::Right, 4, 9}, x10(3, 5, 10)},
        {"middle with Shift",
         kNormal,
         {Action::Press, Button::Middle, 4, 9, true, false, false},
         x10(5, 5, 10)},
        {"wheel up with Alt",
         kNormal,
         {Action::Press, Button::WheelUp, 0, 0, false, true, false},
         x10(72, 1, 1)},
        {"forward", kNormal, {Action::Press, Button::Forward, 0, 0}, x10(129, 1, 1)},
        {"drag", kButtonMotion, {Action::Motion, Button::Left, 4, 9}, x10(32, 5, 10)},
        {"motion without a button", kAnyMotion, {Action::Motion, Button::None, 4, 9}, x10(35, 5, 10)},
        {"mode 9 drops the modifiers",
         kX10Press,
         {Action::Press, Button::Right, 4, 9, true, true, true},
         x10(2, 5, 10)},
    };
    // In the X10 rows the same sums apply to the code byte, except that a release is 3.
    // Middle+Shift gives 1+4 = 5, wheel up+Alt gives 64+8 = 72, and mode 9 reports plain right as
    // 2 with its modifiers dropped.
    for (const auto& c : kX10Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_mouse(c.protocol, c.event), c.bytes);
    }
}

// The wire value is cell + 1 + 32, capped at 255. Cell 93 gives 126 and cell 222 gives 255. Cell
// 223 would give 256, so it stays 255, as do 500 and 65535.
TEST(MouseEncoding, X10CoordinatesStopAtTheLastByte) {
    // Column 223 is the last the form carries (32 + 223 = 255); past it the report stays there,
    // so a release far to the right still reaches the program instead of being lost.
    const struct {
        // `cell` is used for both column and row, so both coordinate bytes must come out equal.
        std::uint32_t cell;
        unsigned char byte;
    } kCases[] = {{0, 33},    {93, 126},  {94, 127},  {95, 128},   {221, 254},
                  {222, 255}, {223, 255}, {500, 255}, {65535, 255}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.cell);
        const std::string bytes = encode_mouse(kNormal, {Action::Release, Button::Left, c.cell, c.cell});
        // Asserting the size first stops the indexing below from reading past a shorter report.
        // The six bytes are ESC, '[', 'M', the code, the column and the row.
        ASSERT_EQ(bytes.size(), 6u);
        EXPECT_EQ(static_cast<unsigned char>(bytes[4]), c.byte);
        EXPECT_EQ(static_cast<unsigned char>(bytes[5]), c.byte);
    }
}

// Every tracking level is checked in both wire forms, so what gets reported must not depend on the
// form.
TEST(MouseEncoding, EachModeReportsOnlyWhatItAsksFor) {
    const MouseEvent kPress{Action::Press, Button::Left, 1, 1};
    const MouseEvent kRelease{Action::Release, Button::Left, 1, 1};
    const MouseEvent kDrag{Action::Motion, Button::Left, 1, 1};
    // Motion with no button held: only AnyMotion is expected to report it.
    const MouseEvent kHover{Action::Motion, Button::None, 1, 1};
    const MouseEvent kWheel{Action::Press, Button::WheelUp, 1, 1};
    // For every level and form, a wheel release is expected to produce nothing.
    const MouseEvent kWheelRelease{Action::Release, Button::WheelUp, 1, 1};
    const struct {
        const char* name;
        MouseTracking tracking;
        // Each flag says whether the matching event is expected to produce a non-empty report.
        bool press, release, drag, hover, wheel;
    } kCases[] = {
        {"off", MouseTracking::None, false, false, false, false, false},
        {"9", MouseTracking::Press, true, false, false, false, true},
        {"1000", MouseTracking::PressRelease, true, true, false, false, true},
        {"1002", MouseTracking::ButtonMotion, true, true, true, false, true},
        {"1003", MouseTracking::AnyMotion, true, true, true, true, true},
    };
    for (const auto& c : kCases) {
        for (const bool sgr : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (sgr ? " SGR" : " X10"));
            const MouseProtocol protocol{c.tracking, sgr};
            // A non-empty result counts as reported. The exact bytes are checked in the first
            // test.
            EXPECT_EQ(!encode_mouse(protocol, kPress).empty(), c.press);
            EXPECT_EQ(!encode_mouse(protocol, kRelease).empty(), c.release);
            EXPECT_EQ(!encode_mouse(protocol, kDrag).empty(), c.drag);
            EXPECT_EQ(!encode_mouse(protocol, kHover).empty(), c.hover);
            EXPECT_EQ(!encode_mouse(protocol, kWheel).empty(), c.wheel);
            EXPECT_TRUE(encode_mouse(protocol, kWheelRelease).empty()) << "the wheel has no release";
        }
    }
    EXPECT_TRUE(encode_mouse(kOff, kPress).empty());
}

// The rows apply one after another to the same terminal, so each expectation depends on the modes
// set before it. After ?1006l the tracking stays AnyMotion but the form returns to X10. After
// ?1003l tracking is None even though ?1000 and ?1002 were set earlier and never reset.
TEST(MouseEncoding, ProtocolFollowsTheModesTheProgramSet) {
    Terminal terminal(80, 24);
    EXPECT_EQ(MouseProtocol::of(terminal.modes()).tracking, MouseTracking::None);
    const struct {
        const char* set;
        MouseTracking tracking;
        bool sgr;
    } kCases[] = {
        {"\x1b[?1000h", MouseTracking::PressRelease, false},
        {"\x1b[?1006h", MouseTracking::PressRelease, true},
        {"\x1b[?1002h", MouseTracking::ButtonMotion, true},
        {"\x1b[?1003h", MouseTracking::AnyMotion, true},
        {"\x1b[?1006l", MouseTracking::AnyMotion, false},
        {"\x1b[?1003l", MouseTracking::None, false},
    };
    for (const auto& c : kCases) {
        // `c.set + 1` skips the leading ESC so the trace shows printable text.
        SCOPED_TRACE(c.set + 1);
        terminal.feed(c.set);
        const auto protocol = MouseProtocol::of(terminal.modes());
        EXPECT_EQ(protocol.tracking, c.tracking);
        EXPECT_EQ(protocol.sgr, c.sgr);
    }
}

} // namespace
} // namespace remote::vt
