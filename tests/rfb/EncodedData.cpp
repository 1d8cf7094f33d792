/*
 * Builds test payloads in the shapes a server sends them: zlib output flushed per rectangle from
 * one long-lived stream, Tight's compact lengths, and RGB JPEG pictures encoded in memory with
 * libjpeg. The zlib state is held behind a void pointer and cast back in each method, so one
 * Deflater carries its dictionary from call to call.
 */
#include "rfb/EncodedData.h"

#include <cstdio>
#include <jpeglib.h>
#include <stdexcept>
#include <zlib.h>

namespace rfb_test {

// Compression level 6. A failed init throws, so no Deflater exists with an unusable stream.
Deflater::Deflater() : m_stream(new z_stream{}) {
    if (deflateInit(static_cast<z_stream*>(m_stream), 6) != Z_OK) {
        throw std::runtime_error("deflateInit failed");
    }
}

Deflater::~Deflater() {
    deflateEnd(static_cast<z_stream*>(m_stream));
    delete static_cast<z_stream*>(m_stream);
}

Bytes Deflater::next(const Bytes& data) {
    auto* z = static_cast<z_stream*>(m_stream);
    // deflateBound plus 64 bytes of headroom lets a single deflate call take all the input and the
    // flush marker.
    Bytes out(deflateBound(z, data.size()) + 64);
    z->next_in = const_cast<Bytef*>(data.data()); // NOLINT: zlib never writes its input
    z->avail_in = static_cast<uInt>(data.size());
    z->next_out = out.data();
    z->avail_out = static_cast<uInt>(out.size());
    // Z_SYNC_FLUSH ends the output on a byte boundary, so a reader can decode this rectangle
    // without later data. Input left over means the buffer was too small, which also throws.
    if (deflate(z, Z_SYNC_FLUSH) != Z_OK || z->avail_in != 0) {
        throw std::runtime_error("deflate failed");
    }
    // Trims the buffer to the bytes deflate actually wrote.
    out.resize(out.size() - z->avail_out);
    return out;
}

// A fresh stream per call, so the result never depends on earlier data.
Bytes deflated(const Bytes& data) {
    Deflater stream;
    return stream.next(data);
}

// Seven bits per byte, low bits first, with 0x80 marking a following byte. For 300: 300 & 0x7f =
// 44, which with the flag becomes 0xAC, and 300 >> 7 = 2, giving {0xAC, 0x02}. A third byte takes
// n >> 14 unmasked.
Bytes compact_length(std::uint32_t n) {
    Bytes out{static_cast<std::uint8_t>(n & 0x7f)};
    if (n > 0x7f) {
        out[0] |= 0x80;
        out.push_back(static_cast<std::uint8_t>((n >> 7) & 0x7f));
        if (n > 0x3fff) {
            out[1] |= 0x80;
            out.push_back(static_cast<std::uint8_t>(n >> 14));
        }
    }
    return out;
}

Bytes jpeg_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    // One RGB row is reused for every scanline.
    Bytes row(std::size_t{width} * 3);
    while (info.next_scanline < height) {
        const std::uint32_t y = info.next_scanline;
        for (std::uint32_t x = 0; x < width; ++x) {
            // Channel values wrap through the uint8 cast, so red and green ramp by 4 per pixel
            // along x and y, offset by the seed.
            row[x * 3] = static_cast<std::uint8_t>(x * 4 + seed);
            row[x * 3 + 1] = static_cast<std::uint8_t>(y * 4 + seed);
            row[x * 3 + 2] = static_cast<std::uint8_t>(128 + seed);
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    // The JPEG is copied out before libjpeg's buffer is freed.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer); // NOLINT: allocated by libjpeg's memory destination
    return out;
}

} // namespace rfb_test
