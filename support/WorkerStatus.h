#pragma once

#include <cstdint>
#include <string>

namespace support {

/// The status of a live session, shared by a worker and the UI thread through a Cell.
/// Workers write Connecting, Connected, Ended and Failed; Unavailable is only derived by the
/// session controller. The numeric order matters: a session whose status is below Ended is live.
struct WorkerStatus {
    enum class Kind : std::uint8_t { Connecting = 0, Connected = 1, Ended = 2, Unavailable = 3, Failed = 4 };

    Kind kind = Kind::Connecting;
    std::string message; ///< set for Unavailable and Failed

    static WorkerStatus connecting() { return {Kind::Connecting, {}}; }
    static WorkerStatus connected() { return {Kind::Connected, {}}; }
    static WorkerStatus ended() { return {Kind::Ended, {}}; }
    static WorkerStatus unavailable(std::string m) { return {Kind::Unavailable, std::move(m)}; }
    static WorkerStatus failed(std::string m) { return {Kind::Failed, std::move(m)}; }

    [[nodiscard]] bool is_live() const { return kind == Kind::Connecting || kind == Kind::Connected; }
    [[nodiscard]] bool is_failed() const { return kind == Kind::Failed; }

    friend bool operator==(const WorkerStatus&, const WorkerStatus&) = default;
};

/// The status's variant name: "Connecting", "Connected", "Ended", "Unavailable", "Failed".
inline const char* worker_status_name(WorkerStatus::Kind kind) {
    switch (kind) {
    case WorkerStatus::Kind::Connecting: return "Connecting";
    case WorkerStatus::Kind::Connected: return "Connected";
    case WorkerStatus::Kind::Ended: return "Ended";
    case WorkerStatus::Kind::Unavailable: return "Unavailable";
    case WorkerStatus::Kind::Failed: return "Failed";
    }
    return "Failed";
}

} // namespace support
