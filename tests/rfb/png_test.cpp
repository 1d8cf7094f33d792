// The PNG written for remote-inspect holds the framebuffer's exact colours.

#include <cairo.h>
#include <cstring>
#include <gtest/gtest.h>

#include "fixtures/TestSupport.h"
#include "rfb/RfbPng.h"

namespace {

using namespace remote::rfb;

TEST(FramebufferPng, RoundTripsColoursAndTransparency) {
    // Only two pixels are written. The rest keep the state `create` leaves them in, which the
    // transparent check below reads back.
    auto fb = RfbFramebuffer::create(3, 2);
    fb.write_pixel(0, 0, {0x33, 0x66, 0xcc, 255});
    fb.write_pixel(2, 1, {255, 0, 0, 255});
    test_support::TempDir dir;
    const std::string path = dir.file("frame.png");
    ASSERT_TRUE(write_framebuffer_png(fb, path).has_value());

    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(surface), 3);
    EXPECT_EQ(cairo_image_surface_get_height(surface), 2);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Cairo's ARGB32 pixels are native-endian 32-bit words, so 0x33, 0x66, 0xcc at alpha 255 reads
    // as 0xff3366cc.
    const auto argb = [&](int x, int y) {
        std::uint32_t v = 0;
        std::memcpy(&v, data + y * stride + x * 4, 4);
        return v;
    };
    EXPECT_EQ(argb(0, 0), 0xff3366ccu);
    EXPECT_EQ(argb(2, 1), 0xffff0000u);
    EXPECT_EQ(argb(1, 0), 0x00000000u) << "unpainted pixels stay transparent";
    cairo_surface_destroy(surface);

    // Writing into a folder that does not exist must fail.
    EXPECT_FALSE(write_framebuffer_png(fb, dir.file("missing-folder/frame.png")).has_value());
}

// remote-inspect prints the error as it is, so every failure must say which file it concerns.
TEST(FramebufferPng, EveryFailureNamesTheFile) {
    test_support::TempDir dir;
    const auto empty = RfbFramebuffer::create(0, 0);
    const std::string empty_path = dir.file("empty.png");
    // A 0 x 0 framebuffer cannot be written, and the error must still contain the path.
    const auto empty_written = write_framebuffer_png(empty, empty_path);
    ASSERT_FALSE(empty_written.has_value());
    EXPECT_NE(empty_written.error().find(empty_path), std::string::npos) << empty_written.error();

    const std::string unreachable = dir.file("missing-folder/frame.png");
    const auto unwritable = write_framebuffer_png(RfbFramebuffer::create(2, 2), unreachable);
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_NE(unwritable.error().find(unreachable), std::string::npos) << unwritable.error();
}

} // namespace
