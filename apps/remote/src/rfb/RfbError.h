#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace remote::rfb {

/// Why an RFB operation failed. The session worker needs the kind to tell a server that closed
/// the connection (the session ended) from one that failed, and to give refused connections and
/// time-outs their fixed messages; everything else is shown as `message`.
struct RfbError {
    enum class Kind : std::uint8_t {
        Protocol,    ///< the server broke the protocol or a limit; `message` is the fixed text
        EndOfStream, ///< the stream ended in the middle of a read
        Refused,     ///< the connection was refused
        TimedOut,    ///< a connect, handshake or stalled-read deadline passed
        Io,          ///< any other operating-system or resolver error, with its own text
        Stopped,     ///< the session's owner asked the worker to stop while it waited
    };

    Kind kind = Kind::Protocol;
    std::string message;

    static RfbError protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }
    static RfbError end_of_stream();
    static RfbError refused() { return {Kind::Refused, "Connection refused"}; }
    static RfbError timed_out() { return {Kind::TimedOut, "Connection timed out"}; }
    static RfbError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static RfbError stopped() { return {Kind::Stopped, "VNC session stopped by its owner"}; }
    /// Maps an errno value: ECONNREFUSED and ETIMEDOUT get their kinds, others the system text.
    static RfbError from_errno(int error_number);

    friend bool operator==(const RfbError&, const RfbError&) = default;
};

/// The text of an end-of-stream error, as the session shows it when the server hangs up
/// before the session was connected.
inline constexpr const char* kEndOfStreamMessage = "connection closed by the server";

inline RfbError RfbError::end_of_stream() {
    return {Kind::EndOfStream, kEndOfStreamMessage};
}

template <class T> using RfbResult = tl::expected<T, RfbError>;

/// Builds the error side of an RfbResult.
inline tl::unexpected<RfbError> rfb_fail(RfbError error) {
    return tl::unexpected<RfbError>(std::move(error));
}

/// Shorthand for a protocol failure with a fixed message.
inline tl::unexpected<RfbError> protocol_fail(std::string text) {
    return rfb_fail(RfbError::protocol(std::move(text)));
}

} // namespace remote::rfb
