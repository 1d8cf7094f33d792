// Records the update streams the decoding benchmark replays, from a real Xvnc:
//
//   rfb_record DISPLAY PORT ENCODINGS OUTPUT [PICTURES]
//
// ENCODINGS is a comma-separated list sent as SetEncodings (e.g. "7,-24" for Tight with JPEG at
// quality 8). For each picture, a deterministic mix of photograph-like and desktop-like content
// is drawn on the display's root window through Xlib (pointer hidden), and updates are requested
// until the decoded framebuffer shows it; every FramebufferUpdate on the way is recorded.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "RfbRecording.h"
#include "rfb/RfbClientMessages.h"
#include "rfb/RfbHandshake.h"
#include "rfb/RfbUpdate.h"
#include "rfb/X11Picture.h"

namespace {

using namespace remote::rfb;

/// Passes reads through and keeps a copy of every byte.
class RecordingReader final : public RfbReader {
  public:
    // Copies bytes only after a successful read, so a failed read adds nothing to the recording.
    explicit RecordingReader(RfbReader& inner, std::vector<std::uint8_t>& into)
        : m_inner(inner), m_into(into) {}
    RfbResult<void> read_exact(std::span<std::uint8_t> out) override {
        auto r = m_inner.read_exact(out);
        if (r) {
            m_into.insert(m_into.end(), out.begin(), out.end());
        }
        return r;
    }

  private:
    RfbReader& m_inner;
    std::vector<std::uint8_t>& m_into;
};

// Builds a SetEncodings message: "7,-24" gives 2, 0, 0, 2, then 00 00 00 07 and FF FF FF E8.
// std::stoi throws on an item that is not a number.
std::vector<std::uint8_t> set_encodings(const std::string& list) {
    std::vector<std::int32_t> encodings;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        encodings.push_back(std::stoi(item));
    }
    std::vector<std::uint8_t> out{2, 0, 0, static_cast<std::uint8_t>(encodings.size())};
    for (const std::int32_t e : encodings) {
        const auto v = static_cast<std::uint32_t>(e);
        out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: rfb_record DISPLAY PORT ENCODINGS OUTPUT [PICTURES]\n");
        return 2;
    }
    // Three pictures by default; a count that is not a number reads as 0 and records no updates.
    const int pictures = argc > 5 ? std::atoi(argv[5]) : 3;
    std::string error;
    auto screen = rfb_test::X11Picture::open(argv[1], &error);
    if (!screen) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    screen->hide_pointer();
    auto session =
        connect_and_handshake("127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[2])), std::nullopt);
    if (!session) {
        std::fprintf(stderr, "%s\n", session.error().message.c_str());
        return 1;
    }
    RfbConnection& connection = session->connection;
    rfb_bench::Recording recording;
    recording.width = session->init.width;
    recording.height = session->init.height;
    auto fb = RfbFramebuffer::create(recording.width, recording.height);
    RfbDecoderState state;
    // The handshake was already read directly from the connection, so the recording starts at the
    // first server message after it.
    RecordingReader reader(connection, recording.messages);
    if (!connection.write_all(set_encodings(argv[3]))) {
        return 1;
    }
    for (int i = 0; i < pictures; ++i) {
        screen->put(
            rfb_test::mixed_picture(screen->width(), screen->height(), static_cast<std::uint32_t>(100 + i)));
        const rfb_test::Rgba truth = screen->read();
        // The first request is non-incremental, so the server sends the whole screen; every later
        // one asks only for changes.
        bool incremental = i > 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // If the picture is not reached within 20 seconds, recording moves on to the next picture
        // without an error.
        while (std::chrono::steady_clock::now() < deadline) {
            if (!connection.write_all(encode_update_request(incremental, fb.width(), fb.height()))) {
                return 1;
            }
            incremental = true;
            // The type byte is read through the recorder, so it is stored with each message. Any
            // message other than a FramebufferUpdate (type 0) ends the program.
            auto type = read_u8(reader);
            if (!type || *type != 0) {
                std::fprintf(stderr, "unexpected server message\n");
                return 1;
            }
            auto applied = apply_framebuffer_update(reader, fb, kClientPixelFormat, state);
            if (!applied) {
                std::fprintf(stderr, "%s\n", applied.error().message.c_str());
                return 1;
            }
            // Counts every recorded update, including those before the picture matches, so a
            // replay reads exactly this many.
            ++recording.updates;
            const rfb_test::Rgba seen(fb.pixels().begin(), fb.pixels().end());
            const double quality = rfb_test::psnr(seen, truth);
            // A threshold rather than exact equality lets lossy encodings such as JPEG finish a
            // picture.
            if (quality > 30.0) {
                std::fprintf(stderr, "picture %d: %.1f dB after %u updates\n", i, quality, recording.updates);
                break;
            }
        }
    }
    // Nothing is written when any earlier step fails; those paths return before this point.
    if (!rfb_bench::save_recording(argv[4], recording)) {
        std::fprintf(stderr, "cannot write %s\n", argv[4]);
        return 1;
    }
    std::fprintf(stderr, "%u updates, %zu bytes\n", recording.updates, recording.messages.size());
    return 0;
}
