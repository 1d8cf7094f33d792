#include "platform/callstream/RgbaConverter.h"

#include <array>
#include <cstddef>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace pemu_callstream::detail {

namespace {

constexpr std::size_t kRowOverrun = 256;

// The "J" formats are YUV with full range. The scaler prefers the plain format with the
// range stated explicitly, and warns about the old names otherwise.
AVPixelFormat without_jpeg_range(AVPixelFormat format, bool& full_range) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        full_range = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        full_range = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        full_range = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        full_range = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        full_range = true;
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

} // namespace

bool RgbaConverter::prepare(const Shape& shape) {
    if (m_scaler && shape == m_shape) {
        return true;
    }
    m_scaler.reset();
    bool full_range = shape.range == AVCOL_RANGE_JPEG;
    const auto source = without_jpeg_range(static_cast<AVPixelFormat>(shape.format), full_range);
    // Same size in and out: the scaler only converts colours, so the filter choice matters
    // only for chroma upsampling. Bilinear matches what players do for 4:2:0 by default.
    m_scaler.reset(sws_getContext(shape.width, shape.height, source, shape.width, shape.height,
                                  AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_scaler) {
        return false;
    }
    // Unspecified matrices fall back to BT.601, the scaler's and most encoders' default.
    const int matrix = shape.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : shape.colorspace;
    const int* coefficients = sws_getCoefficients(matrix);
    sws_setColorspaceDetails(m_scaler.get(), coefficients, full_range ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    m_shape = shape;
    return true;
}

std::optional<decoder::DecodedFrame> RgbaConverter::convert(const AVFrame& frame) {
    const Shape shape{frame.width, frame.height, frame.format, frame.colorspace, frame.color_range};
    if (shape.width <= 0 || shape.height <= 0 || !prepare(shape)) {
        return std::nullopt;
    }
    decoder::DecodedFrame out;
    out.width = static_cast<std::uint32_t>(shape.width);
    out.height = static_cast<std::uint32_t>(shape.height);
    const std::size_t stride = std::size_t{out.width} * 4;
    const std::size_t size = stride * out.height;
    // The scaler's vector code writes whole blocks of pixels, up to 56 bytes past the end of
    // a row whose width is not a multiple of 16. Inside the picture the next row overwrites
    // that; after the last row it must land in memory we own, so the buffer is made longer
    // for the conversion and then shortened, which keeps its storage.
    out.pixels.resize(size + kRowOverrun);
    std::array<std::uint8_t*, 4> planes = {out.pixels.data(), nullptr, nullptr, nullptr};
    std::array<int, 4> strides = {static_cast<int>(stride), 0, 0, 0};
    const int rows =
        sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, shape.height, planes.data(), strides.data());
    if (rows != shape.height) {
        return std::nullopt;
    }
    out.pixels.resize(size);
    return out;
}

} // namespace pemu_callstream::detail
