// The shared PNG writer: what Cairo reads back is the picture that was written, and every
// refusal names the file.

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/TestSupport.h"
#include "support/png/RgbaPng.h"

namespace {

using support::png::write_rgba_png;

std::uint32_t argb_at(cairo_surface_t* surface, int x, int y) {
    std::uint32_t value = 0;
    std::memcpy(&value,
                cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4, 4);
    return value;
}

// Rows must come out top to bottom and unpadded input rows must not be read with Cairo's
// stride; an odd width makes the two differ. Alpha is premultiplied with rounding, and a
// fully transparent pixel keeps no colour.
TEST(RgbaPng, CairoReadsBackThePremultipliedPicture) {
    constexpr std::size_t kWidth = 3;
    constexpr std::size_t kHeight = 2;
    const std::vector<std::uint8_t> rgba = {
        255, 0,   0,   255, /**/ 0,  255, 0,  128, /**/ 0,  0,   255, 0,
        10,  20,  30,  255, /**/ 200, 100, 50, 255, /**/ 255, 255, 255, 1,
    };
    constexpr std::uint32_t kExpected[kHeight][kWidth] = {
        {0xFFFF0000u, 0x80008000u, 0x00000000u},
        {0xFF0A141Eu, 0xFFC86432u, 0x01010101u},
    };
    test_support::TempDir dir;
    const std::string path = dir.file("picture.png");
    ASSERT_TRUE(write_rgba_png(rgba, kWidth, kHeight, path).has_value());

    cairo_surface_t* read = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(read), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(read), static_cast<int>(kWidth));
    EXPECT_EQ(cairo_image_surface_get_height(read), static_cast<int>(kHeight));
    for (int y = 0; y < static_cast<int>(kHeight); ++y) {
        for (int x = 0; x < static_cast<int>(kWidth); ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            EXPECT_EQ(argb_at(read, x, y), kExpected[y][x]);
        }
    }
    cairo_surface_destroy(read);
}

TEST(RgbaPng, RefusesWithTheFileNamed) {
    struct Case {
        const char* name;
        std::size_t width;
        std::size_t height;
        std::size_t bytes;
        const char* file;
    };
    constexpr Case kCases[] = {
        {"no width", 0, 4, 0, "a.png"},
        {"no height", 4, 0, 0, "b.png"},
        {"too few bytes", 2, 2, 15, "c.png"},
        {"too many bytes", 2, 2, 17, "d.png"},
        {"wider than Cairo allows", support::png::kMaxSide + 1, 1, (support::png::kMaxSide + 1) * 4, "e.png"},
        {"sides whose product overflows", std::size_t{1} << 40, std::size_t{1} << 40, 16, "f.png"},
        {"folder that does not exist", 1, 1, 4, "missing/g.png"},
    };
    test_support::TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> rgba(c.bytes, 0xFF);
        const std::string path = dir.file(c.file);
        const auto written = write_rgba_png(rgba, c.width, c.height, path);
        ASSERT_FALSE(written.has_value());
        EXPECT_NE(written.error().find(path), std::string::npos) << written.error();
    }
}

} // namespace
