#pragma once

// Puts a picture on an X display's root window and reads the root window back through Xlib, the
// server's own view of its screen, for tests that compare it with what a VNC client decoded.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rfb_test {

/// RGBA8 pixels, rows top to bottom, no padding (the framebuffer's layout).
using Rgba = std::vector<std::uint8_t>;

class X11Picture {
  public:
    /// Connects to `display` (":N"); nothing with `error` set when it cannot.
    static std::unique_ptr<X11Picture> open(const std::string& display, std::string* error);
    ~X11Picture();
    X11Picture(const X11Picture&) = delete;
    X11Picture& operator=(const X11Picture&) = delete;

    /// Gives the root window an empty pointer shape, so the server draws no pointer into the
    /// picture it sends.
    void hide_pointer();
    /// Draws `rgba` (width x height of the root window) over the whole root window and waits until
    /// the server has done it.
    void put(const Rgba& rgba);
    /// The root window's pixels as RGBA8 with alpha 255.
    [[nodiscard]] Rgba read() const;
    [[nodiscard]] std::uint32_t width() const { return m_width; }
    [[nodiscard]] std::uint32_t height() const { return m_height; }

  private:
    X11Picture() = default;
    void* m_display = nullptr;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
};

/// A deterministic picture with a photograph-like part (smooth shading with fine grain) and a
/// desktop-like part (flat panels, thin lines, two-colour "text"), so that every Tight and ZRLE
/// form has something to do.
Rgba mixed_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

/// Peak signal-to-noise ratio over the colour bytes of two pictures of the same size, in dB
/// (infinity when equal).
double psnr(const Rgba& a, const Rgba& b);

} // namespace rfb_test
