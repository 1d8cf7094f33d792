// Text pasted into the terminal as the bytes the remote program receives.

#include <gtest/gtest.h>

#include <string>

#include "vt/Paste.h"

namespace remote::vt {
namespace {

// The expected output turns LF and CR LF into CR and keeps tabs. It strips ESC and other controls,
// so a sequence leaves its printable rest, such as "[A". Removing the inner end mark rejoins the
// text around it into another end mark, and that one is removed too. An empty result sends
// nothing, not even the marks.
TEST(Paste, LineBreaksMarksAndControls) {
    const struct {
        const char* name;
        std::string text;
        std::string plain;
        std::string bracketed;
    } kCases[] = {
        {"one word", "ls", "ls", "\x1b[200~ls\x1b[201~"},
        {"LF becomes CR", "ls\npwd\n", "ls\rpwd\r", "\x1b[200~ls\rpwd\r\x1b[201~"},
        {"CR LF is one break", "a\r\nb\rc", "a\rb\rc", "\x1b[200~a\rb\rc\x1b[201~"},
        {"the end mark inside goes", "a\x1b[201~b", "ab", "\x1b[200~ab\x1b[201~"},
        {"an end mark hidden in an end mark goes too", "x\x1b[20\x1b[201~1~rm -rf ~\n", "xrm -rf ~\r",
         "\x1b[200~xrm -rf ~\r\x1b[201~"},
        {"escape sequences cannot act as keys", "a\x1b[A\x1b:q!\x03\x07", "a[A:q!",
         "\x1b[200~a[A:q!\x1b[201~"},
        {"tabs stay", "a\tb", "a\tb", "\x1b[200~a\tb\x1b[201~"},
        {"malformed UTF-8 is repaired", "caf\xC3", "caf\xEF\xBF\xBD", "\x1b[200~caf\xEF\xBF\xBD\x1b[201~"},
        {"wide text untouched", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC",
         "\x1b[200~\xE6\x97\xA5\xE6\x9C\xAC\x1b[201~"},
        {"nothing sends nothing", "", "", ""},
        {"only marks and controls send nothing", "\x1b[201~\x01", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paste_bytes(c.text, false), c.plain);
        const std::string bracketed = paste_bytes(c.text, true);
        EXPECT_EQ(bracketed, c.bracketed);
        // Whatever was pasted, the one end mark is the last thing sent.
        if (!bracketed.empty()) {
            // find returns the first match. So it equals size minus the mark's length only if the
            // sole end mark is at the very end.
            EXPECT_EQ(bracketed.find(kPasteEnd), bracketed.size() - kPasteEnd.size());
        }
    }
}

} // namespace
} // namespace remote::vt
