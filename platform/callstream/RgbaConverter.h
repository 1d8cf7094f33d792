#pragma once

#include <cstdint>
#include <optional>

#include "platform/callstream/DecodedFrame.h"
#include "platform/callstream/FfmpegHandles.h"

namespace pemu_callstream::detail {

/// Converts decoded YUV (or any other) pictures to packed RGBA8, honouring the colour
/// matrix and range the stream signals. Keeps its scaler between pictures of one shape.
/// One thread at a time.
class RgbaConverter {
  public:
    /// The picture in RGBA, or nothing when the converter cannot handle its format.
    std::optional<decoder::DecodedFrame> convert(const AVFrame& frame);

  private:
    struct Shape {
        int width = 0;
        int height = 0;
        int format = -1;
        int colorspace = -1;
        int range = -1;
        friend bool operator==(const Shape&, const Shape&) = default;
    };

    bool prepare(const Shape& shape);

    SwsContextPtr m_scaler;
    Shape m_shape;
};

} // namespace pemu_callstream::detail
