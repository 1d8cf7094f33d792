#pragma once

// A recorded RFB session for the decoding benchmarks: the framebuffer size, how many
// FramebufferUpdate messages follow, and the server's bytes of those messages (type byte
// included) as they came from the server, in the client's pixel format.
//
// File layout: "RFBREC1\n", width (u16), height (u16), updates (u32), all big-endian, then the
// message bytes to the end of the file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rfb_bench {

struct Recording {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t updates = 0;
    std::vector<std::uint8_t> messages;
};

inline constexpr char kRecordingMagic[] = "RFBREC1\n";

/// Reads a recording; nothing when the file is missing or not one.
std::optional<Recording> load_recording(const std::string& path);
/// Writes a recording; false when the file cannot be written.
bool save_recording(const std::string& path, const Recording& recording);

} // namespace rfb_bench
