/*
 * Stores and loads a recorded RFB session as a fixed header followed by the raw server message
 * bytes. The header is the magic string, then width, height and update count packed big-endian
 * into 8 bytes. load_recording checks only the length and the magic before splitting the bytes,
 * and save_recording writes the same layout back in the same order.
 */
#include "RfbRecording.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace rfb_bench {

std::optional<Recording> load_recording(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    // The string literal's terminating NUL is not part of the file, so the magic is the 8 bytes of
    // "RFBREC1\n".
    constexpr std::size_t kMagic = sizeof kRecordingMagic - 1;
    // A missing file reads as zero bytes and fails here too, so anything shorter than 16 bytes is
    // rejected.
    if (bytes.size() < kMagic + 8 || std::memcmp(bytes.data(), kRecordingMagic, kMagic) != 0) {
        return std::nullopt;
    }
    const std::uint8_t* p = bytes.data() + kMagic;
    Recording r;
    // Big-endian: bytes 0x07 0x80 give 7 * 256 + 128 = 1920.
    r.width = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    r.height = static_cast<std::uint16_t>(p[2] << 8 | p[3]);
    r.updates = static_cast<std::uint32_t>(p[4]) << 24 | static_cast<std::uint32_t>(p[5]) << 16 |
                static_cast<std::uint32_t>(p[6]) << 8 | p[7];
    // The message bytes are not checked against the update count.
    r.messages.assign(bytes.begin() + static_cast<std::ptrdiff_t>(kMagic + 8), bytes.end());
    return r;
}

bool save_recording(const std::string& path, const Recording& r) {
    std::ofstream out(path, std::ios::binary);
    out.write(kRecordingMagic, sizeof kRecordingMagic - 1);
    const std::uint8_t head[8] = {
        static_cast<std::uint8_t>(r.width >> 8),    static_cast<std::uint8_t>(r.width),
        static_cast<std::uint8_t>(r.height >> 8),   static_cast<std::uint8_t>(r.height),
        static_cast<std::uint8_t>(r.updates >> 24), static_cast<std::uint8_t>(r.updates >> 16),
        static_cast<std::uint8_t>(r.updates >> 8),  static_cast<std::uint8_t>(r.updates)};
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    out.write(reinterpret_cast<const char*>(r.messages.data()),
              static_cast<std::streamsize>(r.messages.size()));
    // Any failed open or write leaves the stream failed, which converts to false here.
    return static_cast<bool>(out);
}

} // namespace rfb_bench
