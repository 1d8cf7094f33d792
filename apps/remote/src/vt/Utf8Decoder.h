#pragma once

// Incremental UTF-8 decoding that keeps an unfinished character between calls.

#include <cstdint>

namespace remote::vt {

/// Turns bytes into Unicode scalar values one byte at a time. Each maximal ill-formed
/// subsequence becomes one U+FFFD (the Unicode recommended practice), except that a lone byte
/// 0x80-0x9F becomes the C1 control of the same number, U+0080-U+009F, which is what a
/// terminal expects from an 8-bit control in the stream. Surrogates, overlong forms and values
/// above U+10FFFF are ill-formed.
///
/// Single-threaded; owned by its parser.
class Utf8Decoder {
  public:
    static constexpr char32_t kReplacement = 0xFFFD;

    /// True when no character is half-decoded.
    [[nodiscard]] bool idle() const { return m_needed == 0; }

    /// Takes one byte and calls `emit(char32_t)` zero, one or two times (two when the byte
    /// ends an unfinished character as ill-formed and then stands on its own).
    template <class Emit> void push(std::uint8_t byte, Emit&& emit) {
        if (m_needed != 0) {
            if (byte >= m_lower && byte <= m_upper) {
                m_code = (m_code << 6) | (byte & 0x3Fu);
                m_lower = 0x80;
                m_upper = 0xBF;
                if (--m_needed == 0) {
                    emit(m_code);
                }
                return;
            }
            m_needed = 0;
            emit(kReplacement);
        }
        start(byte, emit);
    }

  private:
    template <class Emit> void start(std::uint8_t byte, Emit& emit) {
        m_lower = 0x80;
        m_upper = 0xBF;
        if (byte < 0xA0) {
            // ASCII, and lone 0x80-0x9F delivered as C1 controls.
            emit(char32_t{byte});
        } else if (byte < 0xC2) {
            emit(kReplacement); // a stray continuation byte or an overlong lead
        } else if (byte < 0xE0) {
            begin(byte & 0x1Fu, 1);
        } else if (byte < 0xF0) {
            m_lower = byte == 0xE0 ? 0xA0 : 0x80; // no overlong three-byte forms
            m_upper = byte == 0xED ? 0x9F : 0xBF; // no surrogates
            begin(byte & 0x0Fu, 2);
        } else if (byte < 0xF5) {
            m_lower = byte == 0xF0 ? 0x90 : 0x80; // no overlong four-byte forms
            m_upper = byte == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
            begin(byte & 0x07u, 3);
        } else {
            emit(kReplacement);
        }
    }

    void begin(char32_t bits, std::uint8_t needed) {
        m_code = bits;
        m_needed = needed;
    }

    char32_t m_code = 0;
    std::uint8_t m_needed = 0;
    std::uint8_t m_lower = 0x80;
    std::uint8_t m_upper = 0xBF;
};

} // namespace remote::vt
