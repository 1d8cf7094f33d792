#include "rfb/RfbJpeg.h"

#include <csetjmp>
#include <cstdio>
#include <fmt/format.h>

#include <jpeglib.h>

namespace remote::rfb {

namespace {

/// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the
/// decode below. Warnings (damaged or short data) end the decode too, so a broken picture is
/// refused instead of shown half grey.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); // NOLINT
}

void on_message(j_common_ptr info, int level) {
    if (level < 0) {
        on_error(info);
    }
}

void no_output(j_common_ptr) {}

enum class Outcome : std::uint8_t { Decoded, WrongSize, Broken };

/// Kept free of C++ objects with destructors: a jump out of libjpeg skips them.
Outcome decode(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height,
               std::uint8_t* out, std::size_t stride) {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.emit_message = on_message;
    errors.base.output_message = no_output;
    volatile Outcome outcome = Outcome::Broken;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        jpeg_read_header(&info, TRUE);
        if (info.image_width != width || info.image_height != height) {
            outcome = Outcome::WrongSize;
        } else {
            info.out_color_space = JCS_EXT_RGBA;
            jpeg_start_decompress(&info);
            while (info.output_scanline < info.output_height) {
                JSAMPROW row = out + std::size_t{info.output_scanline} * stride;
                jpeg_read_scanlines(&info, &row, 1);
            }
            jpeg_finish_decompress(&info);
            outcome = Outcome::Decoded;
        }
    }
    jpeg_destroy_decompress(&info);
    return outcome;
}

} // namespace

RfbResult<void> decode_jpeg_rgba(std::span<const std::uint8_t> jpeg, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t* out, std::size_t stride) {
    switch (decode(jpeg.data(), jpeg.size(), width, height, out, stride)) {
    case Outcome::Decoded:
        return {};
    case Outcome::WrongSize:
        return protocol_fail(
            fmt::format("RFB JPEG picture is not the size of its {}x{} rectangle", width, height));
    case Outcome::Broken:
        break;
    }
    return protocol_fail("RFB JPEG picture is damaged");
}

} // namespace remote::rfb
