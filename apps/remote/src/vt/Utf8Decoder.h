#pragma once

// Incremental UTF-8 decoding that keeps an unfinished character between calls.

#include <cstdint>

#include "support/Utf8.h"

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
    static constexpr char32_t kReplacement = support::kReplacementCharacter;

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
        if (byte >= 0x80 && byte < 0xA0) {
            emit(char32_t{byte}); // a lone 0x80-0x9F is delivered as a C1 control
            return;
        }
        // The shared lead table narrows the second byte's range, which is what keeps out
        // overlong forms, surrogates and values above U+10FFFF.
        const support::Utf8Lead lead = support::utf8_lead(byte);
        if (lead.length == 0) {
            emit(kReplacement); // a stray continuation byte or a lead that no scalar uses
        } else if (lead.length == 1) {
            emit(lead.bits);
        } else {
            m_code = lead.bits;
            m_needed = static_cast<std::uint8_t>(lead.length - 1);
            m_lower = lead.second_lower;
            m_upper = lead.second_upper;
        }
    }

    char32_t m_code = 0;
    std::uint8_t m_needed = 0;
    std::uint8_t m_lower = 0x80;
    std::uint8_t m_upper = 0xBF;
};

} // namespace remote::vt
