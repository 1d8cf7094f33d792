// The escape-sequence parser's contract: what it reports for given bytes, in order.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "vt/Parser.h"

namespace remote::vt {
namespace {

using namespace std::string_view_literals;

// Writes every action as a token, so a whole exchange compares as one string. Consecutive
// printed characters merge into one print(...) token whatever the parser's chunking, and
// characters outside printable ASCII show as <U+XXXX>.
class Recorder {
  public:
    // Opens a print( run only if one is not already open. Consecutive printed characters therefore
    // land in one token, and any other token closes the run.
    void print(char32_t c) {
        open("print(");
        append_char(c);
    }
    // Each byte goes through print, so a batch of ASCII logs exactly as the same characters sent
    // one at a time would. The chunk-boundary test relies on this.
    void print_ascii(std::span<const std::uint8_t> text) {
        for (std::uint8_t b : text) {
            print(b);
        }
    }
    // The code is written as at least two hex digits; 0x0d logs as exec(0d).
    void execute(std::uint8_t code) { token(hex("exec(", code) + ")"); }
    void csi_dispatch(const Params& params, std::span<const std::uint8_t> inter, bool ignore,
                      std::uint8_t final_byte) {
        token("csi(" + sequence(params, inter, ignore, final_byte) + ")");
    }
    // The intermediates come first, then the final byte, so ESC ( B logs as esc((,B).
    void esc_dispatch(std::span<const std::uint8_t> inter, bool ignore, std::uint8_t final_byte) {
        token("esc(" + std::string(inter.begin(), inter.end()) + "," + static_cast<char>(final_byte) +
              (ignore ? ",ignore" : "") + ")");
    }
    // The data is copied as raw bytes, not through append_char. UTF-8 inside an OSC therefore
    // appears unchanged rather than as <U+...>.
    void osc_dispatch(std::span<const std::uint8_t> data, bool overflowed) {
        token("osc(" + std::string(data.begin(), data.end()) + (overflowed ? ",overflow" : "") + ")");
    }
    void hook(const Params& params, std::span<const std::uint8_t> inter, bool ignore,
              std::uint8_t final_byte) {
        token("hook(" + sequence(params, inter, ignore, final_byte) + ")");
    }
    // put uses its own run kind, so a put following a print starts a new token instead of
    // extending the old one.
    void put(char32_t c) {
        open("put(");
        append_char(c);
    }
    void unhook() { token("unhook"); }

    // If a run is still open, its closing parenthesis is added to the returned copy only. The log
    // can then be read mid-stream and keep growing afterwards.
    [[nodiscard]] std::string log() const { return m_open.empty() ? m_log : m_log + ")"; }

  private:
    static std::string hex(const char* prefix, std::uint32_t value) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%s%02x", prefix, value);
        return buffer;
    }
    // Produces "intermediates,params,final" with ",ignore" appended when set. Groups are joined by
    // ';' and sub-parameters by ':', so ESC [ 1 ; 2 : 3 h becomes ",1;2:3,h".
    static std::string sequence(const Params& params, std::span<const std::uint8_t> inter, bool ignore,
                                std::uint8_t final_byte) {
        std::string text(inter.begin(), inter.end());
        text += ',';
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (i != 0) {
                text += ';';
            }
            const auto values = params.group(i);
            for (std::size_t j = 0; j < values.size(); ++j) {
                text += (j == 0 ? "" : ":") + std::to_string(values[j]);
            }
        }
        text += ',';
        text += static_cast<char>(final_byte);
        return ignore ? text + ",ignore" : text;
    }
    // Only a change of run kind emits a new token. Repeated calls with the same kind keep
    // appending to the open run.
    void open(const std::string& kind) {
        if (m_open != kind) {
            token(kind);
            m_open = kind;
        }
    }
    // Characters 0x20 to 0x7E are written literally. Anything else is written as at least four
    // uppercase hex digits, so 0x7F becomes <U+007F> and 0x1F600 becomes <U+1F600>.
    void append_char(char32_t c) {
        if (c >= 0x20 && c < 0x7F) {
            m_log += static_cast<char>(c);
        } else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "<U+%04X>", static_cast<unsigned>(c));
            m_log += buffer;
        }
    }
    // Closes any open print or put run first, then separates tokens with single spaces, without a
    // leading space on the first.
    void token(const std::string& text) {
        if (!m_open.empty()) {
            m_log += ")";
            m_open.clear();
        }
        if (!m_log.empty()) {
            m_log += ' ';
        }
        m_log += text;
    }

    std::string m_log;
    // The kind of the run currently open, such as "print(". Empty when none is open.
    std::string m_open;
};

// Views the same memory without copying, so the span must not outlive `text`.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A fresh parser and recorder per call, so no state carries from one case to the next.
std::string parse(std::string_view input) {
    Parser parser;
    Recorder recorder;
    parser.feed(bytes_of(input), recorder);
    return recorder.log();
}

struct Case {
    const char* name;
    std::string_view input;
    const char* expected;
};

// The rows pin down a split among bytes 0x80 to 0xBF. A stray 0x80 to 0x9F executes as a C1
// control, while a stray 0xA0 to 0xBF prints U+FFFD. That is why the surrogate and above-range
// rows end in exec entries. The "\x00" row needs the sv literal so the NUL stays part of the
// input.
constexpr Case kGroundCases[] = {
    {"text", "abc", "print(abc)"},
    {"C0 controls execute", "a\r\n\tb\a\x00"sv,
     "print(a) exec(0d) exec(0a) exec(09) print(b) exec(07) exec(00)"},
    {"DEL prints", "\x7f", "print(<U+007F>)"},
    {"two three and four byte characters", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
     "print(<U+00E9><U+20AC><U+1F600>)"},
    {"C1 control written as UTF-8 executes", "\xc2\x85x", "exec(85) print(x)"},
    {"lone 0x80-0x9F executes as C1",
     "\x80\x9b\x9f"
     "A",
     "exec(80) exec(9b) exec(9f) print(A)"},
    {"8-bit CSI starts no sequence",
     "\x9b"
     "31mA",
     "exec(9b) print(31mA)"},
    {"lone A0-BF continuation", "\xa0\xbf", "print(<U+FFFD><U+FFFD>)"},
    {"invalid lead bytes", "\xc0\xc1\xf5\xff", "print(<U+FFFD><U+FFFD><U+FFFD><U+FFFD>)"},
    {"truncated two-byte character", "\xc3(", "print(<U+FFFD>()"},
    {"truncated three-byte character is one replacement", "\xe2\x82(", "print(<U+FFFD>()"},
    {"truncated character before a control", "\xe2\n", "print(<U+FFFD>) exec(0a)"},
    {"overlong three-byte then a lone C1", "\xe0\x80", "print(<U+FFFD>) exec(80)"},
    {"overlong two-byte", "\xc0\xaf", "print(<U+FFFD><U+FFFD>)"},
    {"surrogate", "\xed\xa0\x80", "print(<U+FFFD><U+FFFD>) exec(80)"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", "print(<U+FFFD>) exec(90) exec(80) exec(80)"},
    {"largest scalar", "\xf4\x8f\xbf\xbf", "print(<U+10FFFF>)"},
};

// The rows show that empty groups and sub-parameters read as 0 and that values clamp at 65535. The
// private marker counts as an intermediate, so "?$$" is three and sets ignore. A malformed
// sequence swallows everything up to its final byte and reports nothing.
constexpr Case kSequenceCases[] = {
    {"CSI with groups and sub-parameters", "\x1b[1;2:3h", "csi(,1;2:3,h)"},
    {"CSI without parameters", "\x1b[m", "csi(,,m)"},
    {"CSI with empty groups", "\x1b[;m", "csi(,0;0,m)"},
    {"empty sub-parameter", "\x1b[38::5m", "csi(,38:0:5,m)"},
    {"private marker counts as intermediate", "\x1b[?25l", "csi(?,25,l)"},
    {"private marker and intermediate", "\x1b[?1$p", "csi(?$,1,p)"},
    {"third intermediate sets ignore", "\x1b[?1$$p", "csi(?$,1,p,ignore)"},
    {"value clamped", "\x1b[99999999m", "csi(,65535,m)"},
    {"C0 inside CSI executes", "\x1b[1\n2H", "exec(0a) csi(,12,H)"},
    {"DEL inside CSI ignored", "\x1b[1\x7fm", "csi(,1,m)"},
    {"CAN cancels",
     "\x1b[1\x18"
     "A",
     "exec(18) print(A)"},
    {"SUB cancels",
     "\x1b[1\x1a"
     "A",
     "exec(1a) print(A)"},
    {"ESC restarts", "\x1b[1\x1b[2H", "csi(,2,H)"},
    {"C1 cancels", "\x1b[1\xc2\x85m", "exec(85) print(m)"},
    {"parameter after intermediate is malformed", "\x1b[1$2px", "print(x)"},
    {"private marker after parameters is malformed", "\x1b[1?hx", "print(x)"},
    {"character beyond ASCII is malformed",
     "\x1b[1\xc3\xa9"
     "Ax",
     "print(x)"},
    {"ESC dispatch",
     "\x1b"
     "c\x1b"
     "7",
     "esc(,c) esc(,7)"},
    {"ESC with intermediate", "\x1b(B", "esc((,B)"},
    {"C0 inside ESC executes", "\x1b(\rB", "exec(0d) esc((,B)"},
    {"character beyond ASCII ends an escape", "\x1b\xc3\xa9", "print(<U+00E9>)"},
    {"OSC ended by BEL", "\x1b]0;title\x07x", "osc(0;title) print(x)"},
    {"OSC ended by ST", "\x1b]0;t\x1b\\x", "osc(0;t) esc(,\\) print(x)"},
    {"OSC ended by C1 ST", "\x1b]0;t\xc2\x9cx", "osc(0;t) exec(9c) print(x)"},
    {"OSC keeps UTF-8", "\x1b]2;\xc3\xa9\x07", "osc(2;\xc3\xa9)"},
    {"C0 inside OSC ignored", "\x1b]0;a\nb\x07", "osc(0;ab)"},
    {"CAN ends OSC", "\x1b]0;a\x18x", "osc(0;a) exec(18) print(x)"},
    {"DCS", "\x1bP1$qm\x1b\\", "hook($,1,q) put(m) unhook esc(,\\)"},
    {"DCS header ignores C0", "\x1bP1\n;2q\x1b\\", "hook(,1;2,q) unhook esc(,\\)"},
    {"APC hidden", "\x1b_hidden\x1b\\x", "esc(,\\) print(x)"},
    {"SOS and PM hidden", "\x1bXa\x1b\\\x1b^b\x1b\\", "esc(,\\) esc(,\\)"},
};

// The case arrays convert to std::span, so both tables share this loop.
void run_cases(std::span<const Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.input), c.expected);
    }
}

TEST(Parser, GroundStateAndUtf8) {
    run_cases(kGroundCases);
}

TEST(Parser, Sequences) {
    run_cases(kSequenceCases);
}

// Builds parameters numbered from 1. For example, csi_with_groups(3, 'm') gives ESC [ 1 ; 2 ; 3 m.
std::string csi_with_groups(std::size_t groups, char final_byte) {
    std::string text = "\x1b[";
    for (std::size_t i = 1; i <= groups; ++i) {
        text += std::to_string(i) + (i == groups ? "" : ";");
    }
    return text + final_byte;
}

// Up to kMaxGroups groups are all kept. Any beyond that are dropped and set ignore, whether there
// is one extra or 200 in all.
TEST(Parser, ParameterGroupLimit) {
    std::string kept;
    for (std::size_t i = 1; i <= Params::kMaxGroups; ++i) {
        kept += std::to_string(i) + (i == Params::kMaxGroups ? "" : ";");
    }
    EXPECT_EQ(parse(csi_with_groups(Params::kMaxGroups, 'm')), "csi(," + kept + ",m)");
    EXPECT_EQ(parse(csi_with_groups(Params::kMaxGroups + 1, 'm')), "csi(," + kept + ",m,ignore)");
    EXPECT_EQ(parse(csi_with_groups(200, 'm')), "csi(," + kept + ",m,ignore)");
}

// A group keeps eight values. A ninth is dropped and sets ignore, while the following group is
// still kept.
TEST(Parser, SubParameterLimit) {
    EXPECT_EQ(parse("\x1b[1:2:3:4:5:6:7:8;9m"), "csi(,1:2:3:4:5:6:7:8;9,m)");
    EXPECT_EQ(parse("\x1b[1:2:3:4:5:6:7:8:99;9m"), "csi(,1:2:3:4:5:6:7:8;9,m,ignore)");
}

// Exactly kMaxOscBytes bytes pass unflagged. Any more are dropped and reported as overflow, and
// the last line shows the overflow does not carry into the next OSC.
TEST(Parser, OscLengthLimit) {
    const std::string exact(Parser::kMaxOscBytes, 'a');
    EXPECT_EQ(parse("\x1b]" + exact + "\x07"), "osc(" + exact + ")");
    EXPECT_EQ(parse("\x1b]" + exact + "bbbb\x07"), "osc(" + exact + ",overflow)");
    // A character that would straddle the limit is dropped whole.
    const std::string almost(Parser::kMaxOscBytes - 1, 'a');
    // With one byte left, the two-byte "é" does not fit, so none of it is kept.
    EXPECT_EQ(parse("\x1b]" + almost + "\xc3\xa9\x07"), "osc(" + almost + ",overflow)");
    // The buffer starts empty for the next string.
    EXPECT_EQ(parse("\x1b]" + exact + "b\x07\x1b]x\x07"), "osc(" + exact + ",overflow) osc(x)");
}

// The sample mixes text, UTF-8, CSI, OSC, DCS, ESC, C1 and invalid bytes. It ends inside a
// three-byte character, so the state left at the end of the stream is compared as well.
constexpr std::string_view kMixedSample =
    "h\xc3\xa9llo \x1b[1;31mw\xc3\xb6rld\x1b[0m\r\n\xe2\x82\xac\xf0\x9f\x98\x80\x1b]0;t\xc3\xa9\x07"
    "\x1b[?25l\x1b[2;3Hx\xff\x1b[K\x1bP1q\x7f\x1b\\\x1b(B\x9b\xc2\x9c\x1b[38:5:1m\xe2\x82";

// Every split point is tried, including 0 and the full length, where one feed is empty. Each must
// log the same as feeding the whole sample at once.
TEST(Parser, ChunkBoundariesCarryNoMeaning) {
    const std::string whole = parse(kMixedSample);
    for (std::size_t split = 0; split <= kMixedSample.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        Parser parser;
        Recorder recorder;
        parser.feed(bytes_of(kMixedSample.substr(0, split)), recorder);
        parser.feed(bytes_of(kMixedSample.substr(split)), recorder);
        EXPECT_EQ(recorder.log(), whole);
    }
    Parser parser;
    Recorder recorder;
    // Finally each byte is fed alone, the finest chunking possible.
    for (char c : kMixedSample) {
        parser.feed(bytes_of(std::string_view(&c, 1)), recorder);
    }
    EXPECT_EQ(recorder.log(), whole);
}

// The four bytes F0 9F 98 80 arrive over three feeds. Nothing is printed until the last byte
// completes the character.
TEST(Parser, UnfinishedCharacterWaitsForTheNextFeed) {
    Parser parser;
    Recorder recorder;
    parser.feed(bytes_of("\xf0\x9f"), recorder);
    EXPECT_EQ(recorder.log(), "");
    parser.feed(bytes_of("\x98"), recorder);
    EXPECT_EQ(recorder.log(), "");
    parser.feed(bytes_of("\x80!"), recorder);
    EXPECT_EQ(recorder.log(), "print(<U+1F600>!)");
}

} // namespace
} // namespace remote::vt
