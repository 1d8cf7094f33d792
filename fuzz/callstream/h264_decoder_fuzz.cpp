// Feeds arbitrary access units to the H.264 decoder, as a device (or anyone on its path) could
// send them. The first byte picks how the rest is cut into frame events (by the access unit
// splitter, as a recorded stream is, or as one event) and which decoding call is used. Every
// picture that comes out must hold exactly its width times its height in RGBA pixels.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "platform/callstream/AccessUnitSplitter.h"
#include "platform/callstream/H264Decoder.h"

namespace {

using pemu_callstream::decoder::DecodedFrame;
using pemu_callstream::decoder::H264Decoder;

void check_picture(const std::optional<DecodedFrame>& picture) {
    if (!picture) {
        return;
    }
    const std::size_t expected = std::size_t{picture->width} * picture->height * 4;
    if (picture->width == 0 || picture->height == 0 || picture->width > H264Decoder::kMaxDimension ||
        picture->height > H264Decoder::kMaxDimension || picture->pixels.size() != expected) {
        std::abort();
    }
}

std::vector<std::vector<std::uint8_t>> frame_events(std::span<const std::uint8_t> bytes, bool split) {
    if (!split) {
        return {std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    }
    auto splitter = pemu_callstream::AccessUnitSplitter::create();
    if (!splitter) {
        std::abort();
    }
    auto units = splitter->push(bytes);
    for (auto& unit : splitter->finish()) {
        units.push_back(std::move(unit));
    }
    return units;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool split = (data[0] & 1) != 0;
    const bool convert_each = (data[0] & 2) != 0;
    auto decoder = H264Decoder::create();
    if (!decoder) {
        std::abort();
    }
    for (const auto& event : frame_events({data + 1, size - 1}, split)) {
        if (convert_each) {
            check_picture(decoder->decode(event));
        } else {
            static_cast<void>(decoder->decode_only(event));
        }
    }
    check_picture(decoder->take_picture());
    return 0;
}
