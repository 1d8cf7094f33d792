// What one paint of the Session page costs at 1280 by 800 (display scale 1) when it goes through
// CairoScene into a real ARGB32 image surface, the way the window loop paints a frame: the
// 80 by 24 terminal full of coloured runs, and a 1920 by 1080 remote picture scaled to fit: as a
// newly arrived picture in the window's native format (as the VNC worker delivers it), as a new
// picture that differs from the one before in one row only, as the same picture again (drawn
// from the cache), and at 1:1; and, for comparison, a new picture in RGBA, which the image cache
// converts first (the device session's form). The floor is copying one 1280 by 800 ARGB frame,
// measured in the same run, so the printed ratios compare like with like on whatever machine
// runs them. The goals (terminal at most 10 times the floor, a new picture 15 times, a one-row
// change 2 times, a cached one 5 times) are printed beside the ratios, not asserted.

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ColourListing.h"
#include "app/pages/PageContext.h"
#include "app/pages/RemoteScreen.h"
#include "app/pages/TerminalView.h"
#include "app/shell/HitRegions.h"
#include "platform/ui/CairoScene.h"
#include "platform/ui/Scene.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/Theme.h"
#include "support/CDeleter.h"
#include "vt/Terminal.h"

namespace {

using pemu_ui::Rect;
using SurfacePtr = support::CHandle<cairo_surface_t, &cairo_surface_destroy>;
using ContextPtr = support::CHandle<cairo_t, &cairo_destroy>;

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 800;
constexpr double kScale = 1;
constexpr std::size_t kFrameBytes = std::size_t{kWindowWidth} * kWindowHeight * 4;
// The window's bounds, the page's content right of the navigation rail, and the session view
// below the page's header.
constexpr Rect kBounds{0, 0, kWindowWidth, kWindowHeight};
constexpr Rect kContent{64, 0, kWindowWidth, kWindowHeight};
constexpr Rect kViewArea{64, 48, kWindowWidth, kWindowHeight};

constexpr int kPictureWidth = 1920;
constexpr int kPictureHeight = 1080;
constexpr std::uint16_t kTerminalCols = 80;
constexpr std::uint16_t kTerminalRows = 24;
// Each row must show several runs, or the terminal case would measure a lighter screen than
// the one it claims.
constexpr std::size_t kMinRunsPerRow = 3;

// A window as the window loop paints it: each frame opens a context on the target, lays the
// window ground, paints through CairoScene (the shell fills its bounds before the page), flushes
// the target and lets the image cache drop what the frame did not use.
class Window {
  public:
    Window() : m_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWindowWidth, kWindowHeight)) {}

    [[nodiscard]] bool ready() const { return cairo_surface_status(m_surface.get()) == CAIRO_STATUS_SUCCESS; }

    template <class Page> void paint(Page&& page) {
        const auto& colors = pemu_ui::Colors::dark();
        ContextPtr cr(cairo_create(m_surface.get()));
        cairo_set_source_rgb(cr.get(), colors.window_background.r, colors.window_background.g,
                             colors.window_background.b);
        cairo_paint(cr.get());
        pemu_ui::CairoScene scene(cr.get(), kScale, m_text, m_images);
        m_regions.clear();
        scene.fill(pemu_ui::RectShape{kBounds}, colors.window_background);
        remote::app::PaintContext ctx{scene, m_text, colors, kContent, m_regions};
        page(ctx);
        cairo_surface_flush(m_surface.get());
        m_images.end_frame();
    }

    // The pixel at (x, y) as Cairo stores it (native-endian premultiplied ARGB).
    [[nodiscard]] std::uint32_t pixel(int x, int y) const {
        const unsigned char* data = cairo_image_surface_get_data(m_surface.get());
        const int stride = cairo_image_surface_get_stride(m_surface.get());
        std::uint32_t value = 0;
        std::memcpy(&value, data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + x * 4, 4);
        return value;
    }

    [[nodiscard]] const pemu_ui::ImageCache& images() const { return m_images; }
    [[nodiscard]] pemu_ui::TextRenderer& text() { return m_text; }

  private:
    SurfacePtr m_surface;
    pemu_ui::TextRenderer m_text;
    pemu_ui::ImageCache m_images;
    remote::app::HitRegions m_regions;
};

std::size_t runs_in_row(std::span<const remote::vt::TerminalCell> cells) {
    std::size_t runs = cells.empty() ? 0 : 1;
    for (std::size_t i = 1; i < cells.size(); ++i) {
        if (cells[i].fg != cells[i - 1].fg || cells[i].bold != cells[i - 1].bold) {
            ++runs;
        }
    }
    return runs;
}

void bm_terminal(benchmark::State& state) {
    remote::vt::Terminal terminal(kTerminalCols, kTerminalRows);
    terminal.feed(remote::bench::colour_listing_screen());
    for (std::size_t row = 0; row < terminal.rows(); ++row) {
        if (runs_in_row(terminal.cells(row)) < kMinRunsPerRow) {
            state.SkipWithError(("terminal row " + std::to_string(row) + " has too few runs").c_str());
            return;
        }
    }
    Window window;
    if (!window.ready()) {
        state.SkipWithError("cannot create the window surface");
        return;
    }
    for (auto _ : state) {
        window.paint([&](remote::app::PaintContext& ctx) { remote::app::paint_terminal(ctx, terminal, kViewArea); });
    }
    if (window.text().layouts_shaped() == 0) {
        state.SkipWithError("the terminal drew no text");
    }
}

// An opaque picture with detail in both directions, so scaling has real work to do. Native:
// the same colours in the window's format (blue, green, red, alpha in memory).
std::shared_ptr<const std::vector<std::uint8_t>> make_picture(bool native) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{kPictureWidth} * kPictureHeight * 4);
    std::size_t at = 0;
    for (int y = 0; y < kPictureHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
            const auto red = static_cast<std::uint8_t>(x);
            const auto blue = static_cast<std::uint8_t>((x ^ y) | 0x40);
            (*pixels)[at++] = native ? blue : red;
            (*pixels)[at++] = static_cast<std::uint8_t>(y);
            (*pixels)[at++] = native ? red : blue;
            (*pixels)[at++] = 0xff;
        }
    }
    return pixels;
}

enum class PictureCase : std::uint8_t { NewEachFrame, NewRgba, OneRowChanged, Cached, Cached1To1 };

void bm_picture(benchmark::State& state, PictureCase which) {
    const bool native = which != PictureCase::NewRgba;
    const auto pixels = make_picture(native);
    const auto layout = native ? pemu_ui::PixelLayout::Native : pemu_ui::PixelLayout::Rgba8;
    const bool scale_to_fit = which != PictureCase::Cached1To1;
    const bool new_each_frame = which == PictureCase::NewEachFrame || which == PictureCase::NewRgba ||
                                which == PictureCase::OneRowChanged;
    Window window;
    if (!window.ready()) {
        state.SkipWithError("cannot create the window surface");
        return;
    }
    std::uint64_t id = 1;
    int row = 0;
    for (auto _ : state) {
        if (new_each_frame) {
            ++id;
        }
        std::optional<pemu_ui::Image> image = pemu_ui::Image::of(id, kPictureWidth, kPictureHeight, pixels, layout);
        if (which == PictureCase::OneRowChanged && id > 2) {
            // The picture before, except for one row, as the VNC view hands it over.
            image->base = id - 1;
            image->changed = std::make_shared<const std::vector<Rect>>(
                std::vector<Rect>{Rect{0, static_cast<double>(row), kPictureWidth, static_cast<double>(row + 1)}});
            row = (row + 97) % kPictureHeight;
        }
        window.paint([&](remote::app::PaintContext& ctx) {
            auto placement = remote::app::paint_remote_screen(ctx, image, kViewArea, scale_to_fit);
            benchmark::DoNotOptimize(placement);
        });
    }
    // The picture must have been converted and drawn: a refused image would leave only the
    // black area, which is far cheaper than what this case claims to measure.
    const auto centre = window.pixel(static_cast<int>((kViewArea.x0 + kViewArea.x1) / 2),
                                     static_cast<int>((kViewArea.y0 + kViewArea.y1) / 2));
    if (window.images().size() != 1 || (centre & 0x00ffffffu) == 0) {
        state.SkipWithError("the picture was not drawn");
    }
}

void bm_floor_copy(benchmark::State& state) {
    std::vector<std::uint8_t> source(kFrameBytes, 0x5a);
    std::vector<std::uint8_t> target(kFrameBytes, 0);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kFrameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}

struct Goal {
    const char* name;
    double most_times_floor; // 0: measured for information only
};

constexpr Goal kGoals[] = {
    {"terminal", 10},       {"picture_new", 15}, {"picture_row", 2},
    {"picture_cached", 5},  {"picture_1to1", 0}, {"picture_new_rgba", 0},
};

// Prints the usual table and keeps each case's CPU time per iteration for the summary: the
// median when repetitions ran, the single run's figure otherwise. CPU time rather than wall
// time, because painting runs on one thread and a loaded machine stretches wall time.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                m_from_median = m_from_median || run.run_type == Run::RT_Aggregate;
                m_cpu_microseconds[run.run_name.str()] =
                    run.GetAdjustedCPUTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }

    void print_summary() const {
        const double floor = time_of("floor_copy");
        if (floor <= 0) {
            std::printf("\nfloor_copy did not run; no ratios\n");
            return;
        }
        std::printf("\nCPU time per frame, %s; floor_copy %.1f us (memcpy of one %dx%d ARGB frame)\n",
                    m_from_median ? "median of the repetitions" : "single run", floor, kWindowWidth,
                    kWindowHeight);
        std::printf("%-16s %12s %14s %10s\n", "case", "us/frame", "x floor", "goal");
        for (const Goal& goal : kGoals) {
            const double time = time_of(goal.name);
            if (time <= 0) {
                continue; // filtered out of this run
            }
            const double ratio = time / floor;
            if (goal.most_times_floor > 0) {
                std::printf("%-16s %12.1f %13.1fx %8s%.0fx %s\n", goal.name, time, ratio, "<= ",
                            goal.most_times_floor, ratio <= goal.most_times_floor ? "met" : "MISSED");
            } else {
                std::printf("%-16s %12.1f %13.1fx %10s\n", goal.name, time, ratio, "-");
            }
        }
    }

  private:
    [[nodiscard]] double time_of(const std::string& name) const {
        const auto found = m_cpu_microseconds.find(name);
        return found == m_cpu_microseconds.end() ? 0.0 : found->second;
    }

    std::map<std::string, double> m_cpu_microseconds;
    bool m_from_median = false;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("terminal", bm_terminal)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("picture_new", bm_picture, PictureCase::NewEachFrame)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("picture_row", bm_picture, PictureCase::OneRowChanged)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("picture_new_rgba", bm_picture, PictureCase::NewRgba)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("picture_cached", bm_picture, PictureCase::Cached)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("picture_1to1", bm_picture, PictureCase::Cached1To1)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("floor_copy", bm_floor_copy)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    return 0;
}
