/*
 * Drives one HandshakeGate that allows three handshakes in all and two per address through a table
 * of entries, keeping each admitted ticket, then checks that release() and destroying a ticket
 * each give its slot back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "host/HandshakeGate.h"

namespace remote::host {
namespace {

TEST(HandshakeGate, LimitsHandshakesOverallAndPerAddressUntilTicketsAreReleased) {
    HandshakeGate gate(3, 2);
    std::vector<HandshakeGate::Ticket> held;
    struct Case {
        const char* address;
        bool admitted;
    };
    constexpr Case kCases[] = {
        {"192.0.2.1", true}, {"192.0.2.1", true},  {"192.0.2.1", false}, // two per address
        {"192.0.2.2", true}, {"192.0.2.3", false},                       // three in all
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.address);
        auto ticket = gate.enter(c.address);
        EXPECT_EQ(ticket.has_value(), c.admitted);
        if (ticket) {
            held.push_back(std::move(*ticket));
        }
    }
    // A finished handshake makes room for its address again.
    held.front().release();
    EXPECT_TRUE(gate.enter("192.0.2.1").has_value());
    held.clear();
    gate.wait_idle();
    for (int i = 0; i < 3; ++i) {
        // Each optional ticket here is a temporary that dies at the end of its statement, so three
        // entries from one address fit a per-address limit of two only because destroying a ticket
        // frees its slot.
        EXPECT_TRUE(gate.enter("192.0.2.9").has_value()) << "a ticket that went out of scope left the gate";
    }
}

} // namespace
} // namespace remote::host
