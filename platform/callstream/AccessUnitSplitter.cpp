/*
 * Splits an H.264 byte stream into access units using FFmpeg's H.264 parser, which buffers partial
 * data between calls. `create` sets up the parser and the codec context it needs. `push` feeds
 * input in bounded pieces through `Impl::parse`, and `finish` calls it with an empty span so the
 * parser releases the unit it still holds. Units are copied into owned vectors, because the
 * parser's output pointer is only valid until its next call.
 */
#include "platform/callstream/AccessUnitSplitter.h"

#include <algorithm>
#include <utility>

#include "platform/callstream/FfmpegHandles.h"

namespace pemu_callstream {

struct AccessUnitSplitter::Impl {
    detail::ParserPtr parser;
    detail::CodecContextPtr context;

    // Runs the parser over `bytes` (empty to flush) and collects every unit it completes.
    void parse(std::span<const std::uint8_t> bytes, std::vector<std::vector<std::uint8_t>>& out) {
        // An empty span means end of stream. The parser is called with no input until a call
        // yields no unit.
        const bool flushing = bytes.empty();
        do {
            std::uint8_t* unit = nullptr;
            int unit_size = 0;
            const int used =
                av_parser_parse2(parser.get(), context.get(), &unit, &unit_size, bytes.data(),
                                 static_cast<int>(bytes.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            // A negative return is a parser error: units already in `out` are kept and the rest of
            // this input is dropped.
            if (used < 0) {
                return;
            }
            // The parser may consume fewer bytes than it was given, so the remainder is fed again
            // on the next pass.
            bytes = bytes.subspan(static_cast<std::size_t>(used));
            // A size of zero means the parser only buffered input.
            if (unit_size > 0) {
                out.emplace_back(unit, unit + unit_size);
            } else if (flushing) {
                return;
            }
        } while (!bytes.empty() || flushing);
    }
};

support::Result<AccessUnitSplitter> AccessUnitSplitter::create() {
    detail::quiet_ffmpeg_logs();
    auto impl = std::make_unique<Impl>();
    impl->parser.reset(av_parser_init(AV_CODEC_ID_H264));
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!impl->parser || codec == nullptr) {
        return support::fail("access unit splitter: this FFmpeg has no H.264 parser");
    }
    impl->context.reset(avcodec_alloc_context3(codec));
    if (!impl->context) {
        return support::fail("access unit splitter: out of memory");
    }
    return AccessUnitSplitter(std::move(impl));
}

AccessUnitSplitter::AccessUnitSplitter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
AccessUnitSplitter::AccessUnitSplitter(AccessUnitSplitter&&) noexcept = default;
AccessUnitSplitter& AccessUnitSplitter::operator=(AccessUnitSplitter&&) noexcept = default;
AccessUnitSplitter::~AccessUnitSplitter() = default;

std::vector<std::vector<std::uint8_t>> AccessUnitSplitter::push(std::span<const std::uint8_t> bytes) {
    // The parser takes int sizes, so large inputs go in bounded pieces.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::vector<std::vector<std::uint8_t>> units;
    while (!bytes.empty()) {
        // A 2.5 MiB input goes in as 1 MiB, 1 MiB and 0.5 MiB. Parser state carries across pieces,
        // so a unit spanning a boundary still comes out whole.
        const auto piece = bytes.first(std::min(bytes.size(), kPiece));
        m_impl->parse(piece, units);
        bytes = bytes.subspan(piece.size());
    }
    return units;
}

std::vector<std::vector<std::uint8_t>> AccessUnitSplitter::finish() {
    std::vector<std::vector<std::uint8_t>> units;
    m_impl->parse({}, units);
    return units;
}

} // namespace pemu_callstream
