#pragma once

// An escape-sequence parser after the DEC ANSI parser state diagram of the VT500 series, working
// on UTF-8 decoded characters.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "vt/Params.h"
#include "vt/Utf8Decoder.h"

namespace remote::vt {

/// What a parser reports to, synchronously and in stream order. `bytes` spans and the
/// `Params` are only valid during the call.
/// - print(c): a character to show; print_ascii(bytes): a run of characters 0x20-0x7F, the same
///   as one print per byte but cheaper.
/// - execute(code): a C0 control 0x00-0x1F or a C1 control 0x80-0x9F.
/// - csi_dispatch(params, intermediates, ignore, final): a complete control sequence. The
///   intermediates include a private marker ('<', '=', '>' or '?'); ignore is set when
///   parameters or intermediates did not fit and were dropped.
/// - esc_dispatch(intermediates, ignore, final): a complete escape sequence.
/// - osc_dispatch(bytes, overflowed): an operating-system-command string as UTF-8, cut at
///   `Parser::kMaxOscBytes` bytes (overflowed says so).
/// - hook(params, intermediates, ignore, final), put(c), unhook(): a device-control string.
template <class H>
concept ParserHandler = requires(H& handler, char32_t c, std::uint8_t byte, const Params& params,
                                 std::span<const std::uint8_t> bytes, bool flag) {
    handler.print(c);
    handler.print_ascii(bytes);
    handler.execute(byte);
    handler.csi_dispatch(params, bytes, flag, byte);
    handler.esc_dispatch(bytes, flag, byte);
    handler.osc_dispatch(bytes, flag);
    handler.hook(params, bytes, flag, byte);
    handler.put(c);
    handler.unhook();
};

/// The parser state between `feed` calls: the state-machine state, an unfinished UTF-8
/// character, and the sequence being collected. It never allocates; all storage is fixed.
///
/// Rules beyond the state diagram, so that a UTF-8 stream works:
/// - Invalid UTF-8 becomes U+FFFD; a lone byte 0x80-0x9F becomes the C1 control of that number.
/// - Every C1 control is executed and returns to the ground state; none starts a sequence.
/// - CAN, SUB and ESC act from every state; other C0 controls are executed inside escape and
///   control sequences, ignored in strings, and BEL also ends an operating-system command.
/// - ':' separates sub-parameters.
/// - A character beyond ASCII ends an escape sequence (and is then printed) and makes a control
///   sequence or device-control header malformed (it is ignored up to its final byte).
///
/// Single-threaded: one thread feeds it.
class Parser {
  public:
    /// Bytes kept of one operating-system-command string; the rest is dropped.
    static constexpr std::size_t kMaxOscBytes = 1024;
    /// Intermediate bytes kept per sequence, a private marker included; more set the ignore flag.
    static constexpr std::size_t kMaxIntermediates = 2;

    enum class State : std::uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        DcsEntry,
        DcsParam,
        DcsIntermediate,
        DcsPassthrough,
        DcsIgnore,
        OscString,
        SosPmApcString,
    };

    /// Parses `bytes`, calling `handler` for every action. Chunk boundaries carry no meaning.
    template <ParserHandler H> void feed(std::span<const std::uint8_t> bytes, H& handler);

    [[nodiscard]] State state() const { return m_state; }

  private:
    template <class H>
    const std::uint8_t* feed_ground(const std::uint8_t* p, const std::uint8_t* end, H& handler);
    template <class H>
    const std::uint8_t* feed_csi_params(const std::uint8_t* p, const std::uint8_t* end, H& handler);
    template <class H> void advance(char32_t c, H& handler);
    template <class H> void advance_ascii(std::uint8_t b, H& handler);
    template <class H> void advance_wide(char32_t c, H& handler);
    template <class H> void leave_string(H& handler);

    template <class H> void on_escape(std::uint8_t b, H& handler);
    template <class H> void on_csi(std::uint8_t b, H& handler);
    template <class H> void on_dcs_header(std::uint8_t b, H& handler);
    template <class H> void on_osc(std::uint8_t b, H& handler);

    void clear_sequence() {
        m_params.clear();
        m_intermediate_count = 0;
        m_ignore = false;
    }
    void collect(std::uint8_t b) {
        if (m_intermediate_count == kMaxIntermediates) {
            m_ignore = true;
            return;
        }
        m_intermediates[m_intermediate_count++] = b;
    }
    /// Feeds a parameter byte 0x30-0x3B to the parameter groups.
    void param(std::uint8_t b) {
        if (b == ';') {
            m_params.next_group();
        } else if (b == ':') {
            m_params.next_subparameter();
        } else {
            m_params.add_digit(static_cast<std::uint8_t>(b - '0'));
        }
    }
    void osc_put(char32_t c);
    [[nodiscard]] std::span<const std::uint8_t> intermediates() const {
        return {m_intermediates.data(), m_intermediate_count};
    }
    [[nodiscard]] bool ignore_flag() const { return m_ignore || m_params.overflowed(); }

    State m_state = State::Ground;
    Utf8Decoder m_decoder;
    Params m_params;
    std::array<std::uint8_t, kMaxIntermediates> m_intermediates{};
    std::size_t m_intermediate_count = 0;
    bool m_ignore = false;
    std::array<std::uint8_t, kMaxOscBytes> m_osc{};
    std::size_t m_osc_size = 0;
    bool m_osc_overflowed = false;
};

inline void Parser::osc_put(char32_t c) {
    std::array<std::uint8_t, 4> utf8{};
    std::size_t length = 0;
    if (c < 0x80) {
        utf8[length++] = static_cast<std::uint8_t>(c);
    } else if (c < 0x800) {
        utf8[length++] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
        utf8[length++] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        utf8[length++] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
        utf8[length++] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
        utf8[length++] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    } else {
        utf8[length++] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
        utf8[length++] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
        utf8[length++] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
        utf8[length++] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    }
    // A character that does not fit whole is dropped, so the kept text stays valid UTF-8.
    if (m_osc_size + length > kMaxOscBytes) {
        m_osc_overflowed = true;
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        m_osc[m_osc_size++] = utf8[i];
    }
}

template <ParserHandler H> void Parser::feed(std::span<const std::uint8_t> bytes, H& handler) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p != end) {
        if (m_decoder.idle()) {
            // The fast paths hand over to each other directly: text, a control sequence, text.
            if (m_state == State::Ground) {
                p = feed_ground(p, end, handler);
                if (p != end && m_state != State::Ground) {
                    continue;
                }
            } else if (m_state == State::CsiEntry || m_state == State::CsiParam) {
                p = feed_csi_params(p, end, handler);
                if (p != end && m_state == State::Ground) {
                    continue;
                }
            }
            if (p == end) {
                break;
            }
            if (*p < 0x80) {
                advance_ascii(*p++, handler);
                continue;
            }
        }
        m_decoder.push(*p++, [&](char32_t c) { advance(c, handler); });
    }
}

// The common case of a shell's output: text and line ends in the ground state. Handles whole
// runs of ASCII, C0 controls and complete UTF-8 characters without the general state machine,
// and returns where the general path must take over (an escape, or a byte it cannot finish).
template <class H>
const std::uint8_t* Parser::feed_ground(const std::uint8_t* p, const std::uint8_t* end, H& handler) {
    while (p != end) {
        const std::uint8_t b = *p;
        if (b >= 0x20 && b < 0x80) {
            const std::uint8_t* run = p;
            ++p;
            if constexpr (std::endian::native == std::endian::little) {
                // Eight bytes at a time while all are printable ASCII (0x20-0x7F): a byte below
                // 0x20 or from 0x80 up stops it.
                while (end - p >= 8) {
                    std::uint64_t word = 0;
                    std::memcpy(&word, p, sizeof word);
                    const std::uint64_t low = (word | 0x8080808080808080u) - 0x2020202020202020u;
                    const std::uint64_t stops = (~low | word) & 0x8080808080808080u;
                    if (stops != 0) {
                        p += std::countr_zero(stops) / 8;
                        break;
                    }
                    p += 8;
                }
            }
            while (p != end && *p >= 0x20 && *p < 0x80) {
                ++p;
            }
            handler.print_ascii(std::span<const std::uint8_t>(run, p));
        } else if (b < 0x20) {
            if (b == 0x1B) {
                if (end - p >= 2 && p[1] == '[') { // the usual control sequence introducer
                    m_state = State::CsiEntry;
                    clear_sequence();
                    return p + 2;
                }
                return p;
            }
            handler.execute(b);
            ++p;
        } else if (b >= 0xC2 && b < 0xE0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            const char32_t c = ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            if (c < 0xA0) {
                handler.execute(static_cast<std::uint8_t>(c)); // a C1 control written as UTF-8
            } else {
                handler.print(c);
            }
            p += 2;
        } else if (b >= 0xE0 && b < 0xF0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            const char32_t c = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            if (c < 0x800 || (c >= 0xD800 && c < 0xE000)) {
                return p; // overlong or a surrogate: the decoder reports it
            }
            handler.print(c);
            p += 3;
        } else {
            return p; // C1 controls, four-byte and unfinished characters, invalid bytes
        }
    }
    return p;
}

// The parameters and final byte of a control sequence, the bulk of coloured output. Anything
// else (private markers, intermediates, controls, characters beyond ASCII) goes back to the
// general path.
template <class H>
const std::uint8_t* Parser::feed_csi_params(const std::uint8_t* p, const std::uint8_t* end, H& handler) {
    const std::uint8_t* const start = p;
    while (p != end) {
        const std::uint8_t b = *p;
        if (b <= '9' && b >= '0') {
            p = m_params.add_digits(p, end);
        } else if (b == ';') {
            m_params.next_group();
            ++p;
        } else if (b == ':') {
            m_params.next_subparameter();
            ++p;
        } else if (b >= 0x40 && b < 0x7F) {
            m_state = State::Ground;
            handler.csi_dispatch(m_params, intermediates(), ignore_flag(), b);
            return p + 1;
        } else {
            break;
        }
    }
    // The state is written once, not per byte: a parameter seen makes a private marker late.
    if (p != start) {
        m_state = State::CsiParam;
    }
    return p;
}

template <class H> void Parser::advance(char32_t c, H& handler) {
    if (c < 0x80) {
        advance_ascii(static_cast<std::uint8_t>(c), handler);
    } else if (c < 0xA0) {
        leave_string(handler);
        m_state = State::Ground;
        handler.execute(static_cast<std::uint8_t>(c));
    } else {
        advance_wide(c, handler);
    }
}

template <class H> void Parser::advance_ascii(std::uint8_t b, H& handler) {
    if (b == 0x18 || b == 0x1A) { // CAN and SUB cancel whatever is being collected
        leave_string(handler);
        m_state = State::Ground;
        handler.execute(b);
        return;
    }
    if (b == 0x1B) {
        leave_string(handler);
        m_state = State::Escape;
        clear_sequence();
        return;
    }
    switch (m_state) {
    case State::Ground:
        if (b < 0x20) {
            handler.execute(b);
        } else {
            const std::uint8_t one[1] = {b};
            handler.print_ascii(std::span<const std::uint8_t>(one));
        }
        return;
    case State::Escape:
    case State::EscapeIntermediate:
        on_escape(b, handler);
        return;
    case State::CsiEntry:
    case State::CsiParam:
    case State::CsiIntermediate:
    case State::CsiIgnore:
        on_csi(b, handler);
        return;
    case State::DcsEntry:
    case State::DcsParam:
    case State::DcsIntermediate:
    case State::DcsIgnore:
        on_dcs_header(b, handler);
        return;
    case State::DcsPassthrough:
        if (b != 0x7F) {
            handler.put(char32_t{b});
        }
        return;
    case State::OscString:
        on_osc(b, handler);
        return;
    case State::SosPmApcString:
        return;
    }
}

template <class H> void Parser::advance_wide(char32_t c, H& handler) {
    switch (m_state) {
    case State::Ground:
        handler.print(c);
        return;
    case State::Escape:
    case State::EscapeIntermediate:
        m_state = State::Ground;
        handler.print(c);
        return;
    case State::CsiEntry:
    case State::CsiParam:
    case State::CsiIntermediate:
        m_state = State::CsiIgnore;
        return;
    case State::DcsEntry:
    case State::DcsParam:
    case State::DcsIntermediate:
        m_state = State::DcsIgnore;
        return;
    case State::DcsPassthrough:
        handler.put(c);
        return;
    case State::OscString:
        osc_put(c);
        return;
    case State::CsiIgnore:
    case State::DcsIgnore:
    case State::SosPmApcString:
        return;
    }
}

// The exit actions of the string states: a string ends whichever way the parser leaves it.
template <class H> void Parser::leave_string(H& handler) {
    if (m_state == State::OscString) {
        handler.osc_dispatch(std::span<const std::uint8_t>(m_osc.data(), m_osc_size), m_osc_overflowed);
    } else if (m_state == State::DcsPassthrough) {
        handler.unhook();
    }
}

template <class H> void Parser::on_escape(std::uint8_t b, H& handler) {
    if (b < 0x20) {
        handler.execute(b);
    } else if (b < 0x30) {
        collect(b);
        m_state = State::EscapeIntermediate;
    } else if (b == 0x7F) {
        // DEL is ignored inside sequences.
    } else if (m_state == State::EscapeIntermediate) {
        m_state = State::Ground;
        handler.esc_dispatch(intermediates(), ignore_flag(), b);
    } else if (b == '[') {
        m_state = State::CsiEntry;
        clear_sequence();
    } else if (b == ']') {
        m_state = State::OscString;
        m_osc_size = 0;
        m_osc_overflowed = false;
    } else if (b == 'P') {
        m_state = State::DcsEntry;
        clear_sequence();
    } else if (b == 'X' || b == '^' || b == '_') {
        m_state = State::SosPmApcString;
    } else {
        m_state = State::Ground;
        handler.esc_dispatch(intermediates(), ignore_flag(), b);
    }
}

template <class H> void Parser::on_csi(std::uint8_t b, H& handler) {
    if (b < 0x20) {
        handler.execute(b);
        return;
    }
    if (b == 0x7F || m_state == State::CsiIgnore) {
        if (b >= 0x40 && b < 0x7F) {
            m_state = State::Ground; // a malformed sequence ends here, undispatched
        }
        return;
    }
    if (b >= 0x40) {
        m_state = State::Ground;
        handler.csi_dispatch(m_params, intermediates(), ignore_flag(), b);
    } else if (b < 0x30) {
        collect(b);
        m_state = State::CsiIntermediate;
    } else if (m_state == State::CsiIntermediate) {
        m_state = State::CsiIgnore; // a parameter after an intermediate
    } else if (b >= 0x3C) {
        if (m_state == State::CsiEntry) {
            collect(b); // the private marker
            m_state = State::CsiParam;
        } else {
            m_state = State::CsiIgnore;
        }
    } else {
        param(b);
        m_state = State::CsiParam;
    }
}

template <class H> void Parser::on_dcs_header(std::uint8_t b, H& handler) {
    if (b < 0x20 || b == 0x7F || m_state == State::DcsIgnore) {
        return; // C0 controls are ignored in a device-control string, and so is its body here
    }
    if (b >= 0x40) {
        m_state = State::DcsPassthrough;
        handler.hook(m_params, intermediates(), ignore_flag(), b);
    } else if (b < 0x30) {
        collect(b);
        m_state = State::DcsIntermediate;
    } else if (m_state == State::DcsIntermediate) {
        m_state = State::DcsIgnore;
    } else if (b >= 0x3C) {
        if (m_state == State::DcsEntry) {
            collect(b);
            m_state = State::DcsParam;
        } else {
            m_state = State::DcsIgnore;
        }
    } else {
        param(b);
        m_state = State::DcsParam;
    }
}

template <class H> void Parser::on_osc(std::uint8_t b, H& handler) {
    if (b == 0x07) { // BEL ends the string as ST would
        leave_string(handler);
        m_state = State::Ground;
    } else if (b >= 0x20) {
        osc_put(char32_t{b});
    }
}

} // namespace remote::vt
