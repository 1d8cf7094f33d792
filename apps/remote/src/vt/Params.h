#pragma once

// The numeric parameters of one control sequence or device-control string header.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace remote::vt {

/// Parameter groups separated by ';', each holding its first value and the sub-parameters that
/// followed it after ':'. An empty value reads as 0. Storage is fixed: the parser never
/// allocates, and whatever does not fit is dropped and remembered in `overflowed()`.
///
/// Filled by `Parser` on the thread that feeds it; read by the parser's handler during a
/// dispatch call only (the parser reuses the storage for the next sequence).
class Params {
  public:
    /// At most this many groups are kept; later groups are dropped.
    static constexpr std::size_t kMaxGroups = 32;
    /// At most this many values are kept per group (its first value and 7 sub-parameters).
    static constexpr std::size_t kMaxValuesPerGroup = 8;
    /// Every value is clamped to this maximum while its digits arrive.
    static constexpr std::uint32_t kMaxValue = 65535;

    /// Number of groups kept (0 when the sequence carried no parameter at all).
    [[nodiscard]] std::size_t size() const { return m_group_count; }
    [[nodiscard]] bool empty() const { return m_group_count == 0; }
    /// True when a group or a sub-parameter did not fit and was dropped.
    [[nodiscard]] bool overflowed() const { return m_overflowed; }

    /// The values of group `index`, first value first; empty when there is no such group.
    [[nodiscard]] std::span<const std::uint16_t> group(std::size_t index) const {
        if (index >= m_group_count) {
            return {};
        }
        const std::size_t begin = index == 0 ? 0 : m_group_end[index - 1];
        return {m_values.data() + begin, m_group_end[index] - begin};
    }

    /// The first value of group `index`, or 0 when there is no such group.
    [[nodiscard]] std::uint16_t first(std::size_t index) const {
        if (index >= m_group_count) {
            return 0;
        }
        return m_values[index == 0 ? 0 : m_group_end[index - 1]];
    }

  private:
    // The parser builds the groups one byte at a time.
    friend class Parser;

    void clear() {
        m_group_count = 0;
        m_value_count = 0;
        m_overflowed = false;
        m_dropping_group = false;
        m_dropping_value = false;
    }

    /// A digit '0'-'9' (given as 0-9) of the current value.
    void add_digit(std::uint8_t digit) {
        open_first_group();
        if (m_dropping_value) {
            return;
        }
        std::uint16_t& value = m_values[m_value_count - 1];
        const std::uint32_t next = std::uint32_t{value} * 10 + digit;
        value = static_cast<std::uint16_t>(next > kMaxValue ? kMaxValue : next);
    }

    /// A run of digits '0'-'9' of the current value at once, from `begin` up to the first byte
    /// that is not a digit; returns where the run ends. The same as `add_digit` per digit.
    const std::uint8_t* add_digits(const std::uint8_t* begin, const std::uint8_t* end) {
        open_first_group();
        std::uint32_t value = m_dropping_value ? 0 : m_values[m_value_count - 1];
        const std::uint8_t* p = begin;
        if constexpr (std::endian::native == std::endian::little) {
            if (value == 0 && end - p >= 8) {
                // Eight bytes at once, without a branch per digit: the end of a number of
                // varying length is what a byte loop mispredicts.
                std::uint64_t word = 0;
                std::memcpy(&word, p, sizeof word);
                const std::uint64_t offset = word ^ 0x3030303030303030u; // digits: 0-9
                const std::uint64_t over =
                    (offset | 0x8080808080808080u) - 0x0A0A0A0A0A0A0A0Au; // < 10: top clear
                const std::uint64_t stops = (over | offset) & 0x8080808080808080u;
                const int digits = stops == 0 ? 8 : std::countr_zero(stops) / 8;
                // Right-aligned behind '0's, the digits read as one eight-digit number.
                const std::uint64_t padded =
                    digits == 8 ? word : (word << (8 * (8 - digits))) | (0x3030303030303030u >> (8 * digits));
                std::uint64_t v = ((padded & 0x0F0F0F0F0F0F0F0Fu) * 2561) >> 8;
                v = ((v & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
                value = static_cast<std::uint32_t>(((v & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32);
                value = value > kMaxValue ? kMaxValue : value;
                p += digits;
                if (digits < 8) {
                    if (!m_dropping_value) {
                        m_values[m_value_count - 1] = static_cast<std::uint16_t>(value);
                    }
                    return p;
                }
                if (p == end || *p > '9' || *p < '0') {
                    if (!m_dropping_value) {
                        m_values[m_value_count - 1] = static_cast<std::uint16_t>(value);
                    }
                    return p;
                }
            }
        }
        // Clamping after every digit keeps the value within 32 bits however many arrive.
        do {
            value = value * 10 + static_cast<std::uint32_t>(*p - '0');
            value = value > kMaxValue ? kMaxValue : value;
            ++p;
        } while (p != end && *p <= '9' && *p >= '0');
        if (!m_dropping_value) {
            m_values[m_value_count - 1] = static_cast<std::uint16_t>(value);
        }
        return p;
    }

    /// A ';': the current group ends and a new, empty one begins.
    void next_group() {
        open_first_group();
        open_group();
    }

    /// A ':': the current value ends and a new, empty sub-parameter of the same group begins.
    void next_subparameter() {
        open_first_group();
        if (m_dropping_group) {
            return;
        }
        const std::size_t begin = m_group_count == 1 ? 0 : m_group_end[m_group_count - 2];
        if (m_value_count - begin >= kMaxValuesPerGroup) {
            m_overflowed = true;
            m_dropping_value = true;
            return;
        }
        m_values[m_value_count++] = 0;
        m_group_end[m_group_count - 1] = static_cast<std::uint16_t>(m_value_count);
        m_dropping_value = false;
    }

    void open_first_group() {
        if (m_group_count == 0) {
            open_group();
        }
    }

    void open_group() {
        if (m_group_count == kMaxGroups) {
            m_overflowed = true;
            m_dropping_group = true;
            m_dropping_value = true;
            return;
        }
        m_values[m_value_count++] = 0;
        m_group_end[m_group_count++] = static_cast<std::uint16_t>(m_value_count);
        m_dropping_value = false;
    }

    std::array<std::uint16_t, kMaxGroups * kMaxValuesPerGroup> m_values{};
    /// One past the last value of each group, as an index into m_values.
    std::array<std::uint16_t, kMaxGroups> m_group_end{};
    std::size_t m_group_count = 0;
    std::size_t m_value_count = 0;
    bool m_overflowed = false;
    bool m_dropping_group = false;
    bool m_dropping_value = false;
};

} // namespace remote::vt
