#pragma once

// The answers a widget gives to typed operations of the action framework: a synchronous
// perform, a begin that may finish later, and a poll of the pending one.

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace pemu_ui {

/// The toolkit's 16-byte id of an asynchronous operation; compared byte for byte, never read.
using RequestId = std::array<std::uint8_t, 16>;

namespace op {

struct NotMine {
    friend bool operator==(const NotMine&, const NotMine&) = default;
};
struct Done {
    friend bool operator==(const Done&, const Done&) = default;
};
struct Accepted {
    friend bool operator==(const Accepted&, const Accepted&) = default;
};
struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};
struct NothingYet {
    friend bool operator==(const NothingYet&, const NothingYet&) = default;
};
struct Completed {
    friend bool operator==(const Completed&, const Completed&) = default;
};
struct Failed {
    std::string code;
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct Cancelled {
    std::string message;
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};

} // namespace op

using PerformOutcome = std::variant<op::NotMine, op::Done, op::Error>;
using BeginOutcome = std::variant<op::NotMine, op::Accepted, op::Done, op::Error>;
using PollOutcome = std::variant<op::NothingYet, op::Completed, op::Failed, op::Cancelled>;

} // namespace pemu_ui
