/*
 * Maps the Linux key and button codes a peer sends to X keysyms and X pointer buttons; a code that
 * is not listed gives nothing, and the injector then ignores that input.
 */
#include "host/KeyMap.h"

#include <array>

#include <X11/keysym.h>

#include "platform/relay/DeviceInput.h"

namespace remote::host {

namespace {

// One row of the key table: a Linux input code and the keysym played for it.
struct KeyPair {
    std::uint32_t code;
    unsigned long keysym;
};

// The keys a peer's keyboard sends, by their Linux input code. Letters map to the lower-case
// keysym: X adds the shift level itself when the peer holds Shift.
constexpr std::array kKeys{
    KeyPair{1, XK_Escape},     KeyPair{2, XK_1},         KeyPair{3, XK_2},         KeyPair{4, XK_3},
    KeyPair{5, XK_4},          KeyPair{6, XK_5},         KeyPair{7, XK_6},         KeyPair{8, XK_7},
    KeyPair{9, XK_8},          KeyPair{10, XK_9},        KeyPair{11, XK_0},        KeyPair{14, XK_BackSpace},
    KeyPair{15, XK_Tab},       KeyPair{16, XK_q},        KeyPair{17, XK_w},        KeyPair{18, XK_e},
    KeyPair{19, XK_r},         KeyPair{20, XK_t},        KeyPair{21, XK_y},        KeyPair{22, XK_u},
    KeyPair{23, XK_i},         KeyPair{24, XK_o},        KeyPair{25, XK_p},        KeyPair{28, XK_Return},
    KeyPair{29, XK_Control_L}, KeyPair{30, XK_a},        KeyPair{31, XK_s},        KeyPair{32, XK_d},
    KeyPair{33, XK_f},         KeyPair{34, XK_g},        KeyPair{35, XK_h},        KeyPair{36, XK_j},
    KeyPair{37, XK_k},         KeyPair{38, XK_l},        KeyPair{42, XK_Shift_L},  KeyPair{44, XK_z},
    KeyPair{45, XK_x},         KeyPair{46, XK_c},        KeyPair{47, XK_v},        KeyPair{48, XK_b},
    KeyPair{49, XK_n},         KeyPair{50, XK_m},        KeyPair{54, XK_Shift_R},  KeyPair{56, XK_Alt_L},
    KeyPair{57, XK_space},     KeyPair{97, XK_Control_R}, KeyPair{100, XK_Alt_R},  KeyPair{103, XK_Up},
    KeyPair{105, XK_Left},     KeyPair{106, XK_Right},   KeyPair{108, XK_Down},
};

} // namespace

// Searches the table row by row, and the first row with the code wins. Example: code 30 gives
// XK_a, while code 12, which has no row, gives nothing.
std::optional<unsigned long> keysym_for_linux_key(std::uint32_t code) {
    for (const auto& pair : kKeys) {
        if (pair.code == code) {
            return pair.keysym;
        }
    }
    return std::nullopt;
}

// Only the three named button codes map; every other code gives nothing, so `InputInjector` drops
// that button event.
std::optional<unsigned> x_button_for_linux_button(std::uint32_t code) {
    switch (code) {
    case pemu_ui::relay::kButtonLeft:
        return 1;
    case pemu_ui::relay::kButtonMiddle:
        return 2;
    case pemu_ui::relay::kButtonRight:
        return 3;
    default:
        return std::nullopt;
    }
}

} // namespace remote::host
