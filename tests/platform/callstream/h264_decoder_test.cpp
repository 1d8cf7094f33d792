/*
 * Tests the H.264 decoder, the access unit splitter and the encoder's input checks by encoding
 * pictures of four solid quadrants and checking the colours that come back. Streams come either
 * from the project's own encoder, one access unit per encode call, or from the ffmpeg command
 * under several colour matrices and ranges. For ffmpeg streams, the splitter first cuts the byte
 * stream into units. The decoder is fed one unit at a time. It must return a picture for each
 * decodable unit and nothing for bad input, and it must recover at the next key frame.
 */
#include "platform/callstream/H264Decoder.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/callstream/AccessUnitSplitter.h"
#include "platform/callstream/H264Encoder.h"
#include "fixtures/TestSupport.h"
#include "platform/callstream/TestPictures.h"

namespace {

using pemu_callstream::AccessUnitSplitter;
using pemu_callstream::decoder::DecodedFrame;
using pemu_callstream::decoder::H264Decoder;
using pemu_callstream::encoder::H264Encoder;
using test_pictures::Quadrants;

// One colour per quadrant, in the order top left, top right, bottom left, bottom right; every pair
// differs by far more than kTolerance in some channel.
constexpr Quadrants kColours = {{{220, 40, 40}, {40, 200, 60}, {30, 60, 210}, {240, 240, 240}}};
// Largest per-channel difference allowed after the lossy encode and decode.
constexpr int kTolerance = 12;

// Encodes the same quadrant picture count times with one encoder, so all units belong to one
// stream with a key frame every key_interval units. Failures are recorded as test failures and
// whatever units were made are returned, or none if the encoder could not be created.
std::vector<std::vector<std::uint8_t>> encode_units(std::uint32_t w, std::uint32_t h, int count,
                                                    const Quadrants& colours, int key_interval = 60) {
    auto encoder = H264Encoder::create({.width = w, .height = h, .key_interval = key_interval});
    EXPECT_TRUE(encoder.has_value()) << encoder.error();
    std::vector<std::vector<std::uint8_t>> units;
    if (!encoder) {
        return units;
    }
    const auto picture = test_pictures::quadrant_picture(w, h, colours);
    for (int i = 0; i < count; ++i) {
        auto unit = encoder->encode(picture);
        EXPECT_TRUE(unit.has_value()) << unit.error();
        if (unit) {
            units.push_back(std::move(*unit));
        }
    }
    return units;
}

// The decoder is returned by value, so there is nothing to hand back on failure: the failure is
// recorded first, then the process aborts.
H264Decoder make_decoder() {
    auto decoder = H264Decoder::create();
    if (!decoder) {
        ADD_FAILURE() << decoder.error();
        std::abort();
    }
    return std::move(*decoder);
}

// With the default interval of 60, the eight units hold one key frame; every unit, P-frames
// included, must still give a correctly sized picture.
TEST(H264Decoder, EveryUnitOfALiveStreamGivesItsPictureAtOnce) {
    const auto units = encode_units(160, 96, 8, kColours);
    ASSERT_EQ(units.size(), 8U);
    auto decoder = make_decoder();
    for (std::size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(units[i].empty());
        // No reordering delay: the picture of unit i comes out of unit i itself.
        const auto frame = decoder.decode(units[i]);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->width, 160U);
        EXPECT_EQ(frame->height, 96U);
        test_pictures::expect_quadrants(*frame, kColours, kTolerance);
    }
}

TEST(H264Decoder, BadInputGivesNothingAndTheNextKeyFrameRecovers) {
    // Key interval 2 makes units 0 and 2 key frames and units 1 and 3 P-frames.
    const auto units = encode_units(64, 64, 4, kColours, 2);
    ASSERT_EQ(units.size(), 4U);
    auto decoder = make_decoder();
    // Computed filler, so the same noise is used on every run.
    std::vector<std::uint8_t> noise(4096);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    }
    // A start code followed by a slice of random bits, then a unit cut in half.
    std::vector<std::uint8_t> fake_slice = {0, 0, 0, 1, 0x65};
    fake_slice.insert(fake_slice.end(), noise.begin(), noise.begin() + 200);
    const std::vector<std::uint8_t> half(units[0].begin(), units[0].begin() + units[0].size() / 2);
    // Empty input, raw noise, the fake slice and the first half of the key frame; none may produce
    // a picture.
    const std::vector<std::uint8_t> bad_inputs[] = {{}, noise, fake_slice, half};
    for (const auto& bad : bad_inputs) {
        EXPECT_FALSE(decoder.decode(bad).has_value());
    }
    // A P-frame whose reference was never seen decodes to nothing as well.
    EXPECT_FALSE(decoder.decode(units[1]).has_value());
    // Unit 2 is the next key frame (interval 2): the stream recovers there.
    const auto frame = decoder.decode(units[2]);
    ASSERT_TRUE(frame.has_value());
    test_pictures::expect_quadrants(*frame, kColours, kTolerance);
    // Unit 3 depends on unit 2, which the decoder now holds.
    EXPECT_TRUE(decoder.decode(units[3]).has_value());
}

TEST(H264Decoder, OversizedFrameIsDroppedBeforeDecoding) {
    auto decoder = make_decoder();
    const auto units = encode_units(64, 64, 1, kColours);
    ASSERT_EQ(units.size(), 1U);
    std::vector<std::uint8_t> oversized = units[0];
    // One byte over kMaxFrameBytes is refused.
    oversized.resize(H264Decoder::kMaxFrameBytes + 1, 0);
    EXPECT_FALSE(decoder.decode(oversized).has_value());
    // At the limit the trailing zero bytes are harmless padding: the picture decodes.
    oversized.resize(H264Decoder::kMaxFrameBytes);
    EXPECT_TRUE(decoder.decode(oversized).has_value());
}

// Two encoders give two streams; large[0] is the first unit of its own stream, so it is a key
// frame carrying the new 200 by 120 size.
TEST(H264Decoder, FollowsASizeChangeAtAKeyFrame) {
    const Quadrants other = {{{10, 10, 10}, {128, 128, 128}, {250, 200, 0}, {0, 160, 160}}};
    const auto small = encode_units(64, 48, 2, kColours);
    const auto large = encode_units(200, 120, 2, other);
    auto decoder = make_decoder();
    for (const auto& unit : small) {
        ASSERT_TRUE(decoder.decode(unit).has_value());
    }
    const auto frame = decoder.decode(large[0]);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 200U);
    EXPECT_EQ(frame->height, 120U);
    test_pictures::expect_quadrants(*frame, other, kTolerance);
}

struct CommandCase {
    const char* name;
    const char* filter; // how the ffmpeg command turns RGB into YUV
    // Colour matrix and range joined by one space, or empty for no colour flags.
    const char* tags;   // what the stream says about it
};

// Streams made by the ffmpeg command with other colour matrices and ranges: the decoder must
// read the stream's own description to give back the source colours.
constexpr CommandCase kCommandCases[] = {
    {"bt601 limited", "format=yuv420p", ""},
    {"bt709 limited", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "bt709 tv"},
    {"bt709 full", "scale=out_color_matrix=bt709:out_range=pc,format=yuv420p", "bt709 pc"},
    {"bt601 full (yuvj)", "scale=out_range=pc,format=yuvj420p", "smpte170m pc"},
};

// With tags "bt709 pc" this adds -colorspace bt709 -color_primaries bt709 -color_range pc. Any
// matrix other than bt709 gets smpte170m primaries, and empty tags add no colour flags. Output is
// raw H.264 from libx264 at CRF 16.
std::vector<std::string> ffmpeg_command(const std::string& ffmpeg, const CommandCase& c,
                                        const std::string& out) {
    // Left half 0x3366cc, right half 0xe0a020; 12 pictures of 128 by 64.
    std::vector<std::string> argv = {
        ffmpeg,
        "-hide_banner",
        "-loglevel",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "color=c=0x3366cc:s=64x64:d=0.5:r=24[a];color=c=0xe0a020:s=64x64:d=0.5:r=24[b];[a][b]hstack",
        "-frames:v",
        "12",
        "-vf",
        c.filter,
        "-c:v",
        "libx264",
        "-preset",
        "veryfast",
        "-tune",
        "zerolatency",
        "-crf",
        "16"};
    const std::string tags = c.tags;
    if (!tags.empty()) {
        const auto space = tags.find(' ');
        // The text before the space names the matrix and the text after it the range.
        argv.insert(argv.end(), {"-colorspace", tags.substr(0, space), "-color_primaries",
                                 tags.substr(0, space) == "bt709" ? "bt709" : "smpte170m", "-color_range",
                                 tags.substr(space + 1)});
    }
    // The h264 format writes a bare byte stream, which the splitter reads directly.
    argv.insert(argv.end(), {"-f", "h264", out});
    return argv;
}

TEST(H264Decoder, DecodesStreamsOfTheFfmpegCommandInEveryColourSetting) {
    const auto ffmpeg = test_support::find_program("ffmpeg");
    // The test fails, rather than skipping, when ffmpeg cannot be found.
    ASSERT_TRUE(ffmpeg.has_value()) << "the ffmpeg command is needed for this test";
    test_support::TempDir dir;
    for (const auto& c : kCommandCases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.file("clip.h264");
        ASSERT_EQ(test_support::run_command(ffmpeg_command(*ffmpeg, c, path)), 0);
        const auto bytes = test_support::read_file(path);
        ASSERT_TRUE(bytes.has_value());
        auto splitter = AccessUnitSplitter::create();
        ASSERT_TRUE(splitter.has_value()) << splitter.error();
        const std::span<const std::uint8_t> stream(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                                   bytes->size());
        // push returns the units completed so far; finish returns whatever push still held at the
        // end of the stream.
        auto units = splitter->push(stream);
        for (auto& unit : splitter->finish()) {
            units.push_back(std::move(unit));
        }
        ASSERT_EQ(units.size(), 12U);
        auto decoder = make_decoder();
        // The stream has only a left and a right half, so on each side the top and bottom
        // quadrants share one colour.
        const Quadrants expected = {
            {{0x33, 0x66, 0xcc}, {0xe0, 0xa0, 0x20}, {0x33, 0x66, 0xcc}, {0xe0, 0xa0, 0x20}}};
        int pictures = 0;
        for (const auto& unit : units) {
            if (auto frame = decoder.decode(unit)) {
                ++pictures;
                ASSERT_EQ(frame->width, 128U);
                ASSERT_EQ(frame->height, 64U);
                test_pictures::expect_quadrants(*frame, expected, kTolerance);
            }
        }
        // All 12 units must each yield a picture.
        EXPECT_EQ(pictures, 12);
    }
}

// Piece sizes follow piece*3 % 1021 + 1, giving 1, 4, 13, 40, 121, 364, 72 and so on, so unit
// boundaries fall at varied places inside pieces. The units cut from the joined stream must equal
// the encoder's units byte for byte.
TEST(AccessUnitSplitter, CutsAStreamFedInRaggedPiecesIntoItsUnits) {
    const auto units = encode_units(96, 64, 10, kColours, 4);
    std::vector<std::uint8_t> stream;
    for (const auto& unit : units) {
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    auto splitter = AccessUnitSplitter::create();
    ASSERT_TRUE(splitter.has_value()) << splitter.error();
    std::vector<std::vector<std::uint8_t>> out;
    std::size_t offset = 0;
    for (std::size_t piece = 1; offset < stream.size(); piece = piece * 3 % 1021 + 1) {
        // The last piece is clipped to the bytes that remain.
        const std::size_t n = std::min(piece, stream.size() - offset);
        for (auto& unit : splitter->push(std::span(stream).subspan(offset, n))) {
            out.push_back(std::move(unit));
        }
        offset += n;
    }
    for (auto& unit : splitter->finish()) {
        out.push_back(std::move(unit));
    }
    EXPECT_EQ(out, units);
}

// Width 0, odd width 63, height 8194 and width 8200 are each refused at creation.
TEST(H264Encoder, RefusesBadSizes) {
    constexpr struct {
        std::uint32_t w;
        std::uint32_t h;
    } kBad[] = {{0, 64}, {63, 64}, {64, 8194}, {8200, 64}};
    for (const auto& c : kBad) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_FALSE(H264Encoder::create({.width = c.w, .height = c.h}).has_value());
    }
    auto encoder = H264Encoder::create({.width = 64, .height = 64});
    ASSERT_TRUE(encoder.has_value()) << encoder.error();
    // One byte short of width × height × 4 RGBA bytes makes encode fail.
    const std::vector<std::uint8_t> short_picture(64 * 64 * 4 - 1);
    EXPECT_FALSE(encoder->encode(short_picture).has_value());
}

} // namespace
