/*
 * Implements X11Picture through Xlib. open connects and records the default screen's size. put
 * converts an RGBA buffer into an XImage and draws it over the whole root window, and read copies
 * the root window back and unpacks it to RGBA. hide_pointer installs an empty cursor. put and read
 * place each channel by shifting to the lowest set bit of the image's masks, keeping 8 bits per
 * channel. mixed_picture builds a seeded test image from a bit-mixing hash and trigonometric
 * shading, and psnr scores how close two RGBA buffers are, ignoring alpha.
 */
#include "rfb/X11Picture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace rfb_test {

namespace {

// m_display is stored as void* so the header needs no Xlib include; this restores the type.
Display* as_display(void* p) {
    return static_cast<Display*>(p);
}

// Position of the lowest set bit: 0x00ff0000 gives 16, and a zero mask gives 0.
unsigned shift_of(unsigned long mask) {
    unsigned shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Integer mixer: xor-shifts and multiplies by odd constants spread each input bit over the result,
// so neighbouring seeds and coordinates give very different values.
std::uint32_t hash(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

} // namespace

std::unique_ptr<X11Picture> X11Picture::open(const std::string& display, std::string* error) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
        *error = "cannot open X display " + display;
        return nullptr;
    }
    std::unique_ptr<X11Picture> picture(new X11Picture());
    picture->m_display = d;
    // The size is fixed at open, and put and read use it for every image, so a later screen resize
    // is not seen.
    picture->m_width = static_cast<std::uint32_t>(DisplayWidth(d, DefaultScreen(d)));
    picture->m_height = static_cast<std::uint32_t>(DisplayHeight(d, DefaultScreen(d)));
    return picture;
}

// Only an object built by open holds a display; the private constructor allows no other way to
// make one.
X11Picture::~X11Picture() {
    if (m_display != nullptr) {
        XCloseDisplay(as_display(m_display));
    }
}

void X11Picture::hide_pointer() {
    Display* d = as_display(m_display);
    const Window root = DefaultRootWindow(d);
    char empty = 0;
    // A 1x1 bitmap made from one zero byte serves as both the cursor's source and its mask. An
    // all-zero mask shows no pixel.
    Pixmap blank = XCreateBitmapFromData(d, root, &empty, 1, 1);
    XColor black{};
    Cursor cursor = XCreatePixmapCursor(d, blank, blank, &black, &black, 0, 0);
    XDefineCursor(d, root, cursor);
    // The cursor and pixmap can be freed right after XDefineCursor; the server keeps the cursor
    // while the window uses it.
    XFreeCursor(d, cursor);
    XFreePixmap(d, blank);
    // Waits until the server has processed the requests.
    XSync(d, False);
}

void X11Picture::put(const Rgba& rgba) {
    Display* d = as_display(m_display);
    const int screen = DefaultScreen(d);
    Visual* visual = DefaultVisual(d, screen);
    // The image is created without data and then given a buffer sized from bytes_per_line, which
    // Xlib derives from width, depth and the 32-bit scanline pad. XDestroyImage frees that buffer
    // along with the image.
    XImage* image = XCreateImage(d, visual, static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
                                 nullptr, m_width, m_height, 32, 0);
    image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * m_height));
    const unsigned rs = shift_of(image->red_mask);
    const unsigned gs = shift_of(image->green_mask);
    const unsigned bs = shift_of(image->blue_mask);
    for (std::uint32_t y = 0; y < m_height; ++y) {
        for (std::uint32_t x = 0; x < m_width; ++x) {
            const std::uint8_t* p = rgba.data() + (std::size_t{y} * m_width + x) * 4;
            // Alpha (p[3]) is ignored. Each 8-bit channel is shifted to its mask's position, so
            // red 0x12 with a 0x00ff0000 mask becomes 0x120000.
            const unsigned long value = (static_cast<unsigned long>(p[0]) << rs) |
                                        (static_cast<unsigned long>(p[1]) << gs) |
                                        (static_cast<unsigned long>(p[2]) << bs);
            XPutPixel(image, static_cast<int>(x), static_cast<int>(y), value);
        }
    }
    GC gc = DefaultGC(d, screen);
    // Draws the whole image at (0,0) of the root; rgba must hold m_width*m_height*4 bytes.
    XPutImage(d, DefaultRootWindow(d), gc, image, 0, 0, 0, 0, m_width, m_height);
    XSync(d, False);
    XDestroyImage(image);
}

Rgba X11Picture::read() const {
    Display* d = as_display(m_display);
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, m_width, m_height, AllPlanes, ZPixmap);
    Rgba out(std::size_t{m_width} * m_height * 4);
    // An empty vector, not a zero-filled one, reports a failed XGetImage.
    if (image == nullptr) {
        return {};
    }
    const unsigned rs = shift_of(image->red_mask);
    const unsigned gs = shift_of(image->green_mask);
    const unsigned bs = shift_of(image->blue_mask);
    for (std::uint32_t y = 0; y < m_height; ++y) {
        for (std::uint32_t x = 0; x < m_width; ++x) {
            const unsigned long v = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            std::uint8_t* p = out.data() + (std::size_t{y} * m_width + x) * 4;
            // The uint8 cast keeps only the 8 bits above each shift, dropping the other channels.
            p[0] = static_cast<std::uint8_t>(v >> rs);
            p[1] = static_cast<std::uint8_t>(v >> gs);
            p[2] = static_cast<std::uint8_t>(v >> bs);
            p[3] = 255;
        }
    }
    XDestroyImage(image);
    return out;
}

Rgba mixed_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Rgba out(std::size_t{width} * height * 4);
    // The left half is desktop-like and the right half photograph-like; for width 100, columns
    // 50..99 are photographic.
    const std::uint32_t split = width / 2;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = out.data() + (std::size_t{y} * width + x) * 4;
            // Per-pixel noise from the seed and position, used both for grain and for choosing
            // text pixels.
            const std::uint32_t noise = hash(seed * 7919u + y * 65537u + x);
            if (x >= split) {
                // Photograph-like: smooth shading with a little grain.
                const double u = x / 37.0 + seed;
                const double v = y / 29.0;
                // Ranges stay inside a byte: red 38..225, green 40..207 and blue 40..187,
                // including up to 7 of grain, so the casts never wrap.
                p[0] = static_cast<std::uint8_t>(128 + 90 * std::sin(u) * std::cos(v) + (noise & 7u));
                p[1] = static_cast<std::uint8_t>(120 + 80 * std::sin(u * 0.7 + v) + ((noise >> 3) & 7u));
                p[2] =
                    static_cast<std::uint8_t>(110 + 70 * std::cos(v * 1.3 - u * 0.4) + ((noise >> 6) & 7u));
            } else {
                // Desktop-like: a flat panel, a title bar, and lines of two-colour "text".
                const bool title = y % 60 < 12;
                // Text lies in rows 3..9 of each 12-row band. There, a hash per band and 5-pixel
                // column group keeps three groups in four, and the noise bit then keeps about half
                // of those pixels.
                const bool text = y % 12 >= 3 && y % 12 < 10 &&
                                  (hash(seed + (y / 12) * 131u + x / 5) & 3u) != 0 &&
                                  ((noise >> 9) & 1u) != 0;
                // Title rows (the first 12 of every 60) come out (40,80,160), panel rows
                // (230,230,230), and text pixels (20,20,90).
                const std::uint8_t base = title ? 40 : 230;
                p[0] = text ? 20 : base;
                p[1] = text ? 20 : static_cast<std::uint8_t>(base + (title ? 40 : 0));
                p[2] = text ? 90 : static_cast<std::uint8_t>(base + (title ? 120 : 0));
            }
            p[3] = 255;
        }
    }
    return out;
}

double psnr(const Rgba& a, const Rgba& b) {
    // Different sizes or empty input give 0, not an error.
    if (a.size() != b.size() || a.empty()) {
        return 0;
    }
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Every fourth byte is alpha and is skipped.
        if (i % 4 == 3) {
            continue;
        }
        const double diff = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += diff * diff;
        ++n;
    }
    if (sum == 0) {
        return std::numeric_limits<double>::infinity();
    }
    // Mean squared error over the colour bytes, turned into dB; an error of 1 on every byte gives
    // 10*log10(65025), about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

} // namespace rfb_test
