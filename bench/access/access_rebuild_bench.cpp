// While an assistive tool listens, the desktop bridge rebuilds the window's accessibility tree
// after every paint and compares it with the last one, so a live session pays for it at frame
// pace. This measures that rebuild (the widget's tree, flattened and diffed against an equal
// one) beside one paint of the same window through CairoScene at 1280 by 800, for the largest
// sample tree (the list) and for the session pages that repaint continuously.

#include <benchmark/benchmark.h>

#include <cairo.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "app/RemoteApp.h"
#include "platform/ui/CairoScene.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/atspi/AccessSnapshot.h"
#include "support/CDeleter.h"

namespace {

using SurfacePtr = support::CHandle<cairo_surface_t, &cairo_surface_destroy>;
using ContextPtr = support::CHandle<cairo_t, &cairo_destroy>;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

std::unique_ptr<remote::app::RemoteApp> open_sample(const std::string& surface) {
    ::setenv("PEMU_REMOTE_SAMPLE", "1", 1);
    auto app = remote::app::RemoteApp::create(surface);
    app->apply_layout({0, 0, kWidth, kHeight}, 1.0);
    return app;
}

// One frame as the window loop paints it, into a real ARGB32 surface.
void paint(remote::app::RemoteApp& app, cairo_surface_t* surface, pemu_ui::TextRenderer& text,
           pemu_ui::ImageCache& images) {
    ContextPtr cr(cairo_create(surface));
    pemu_ui::CairoScene scene(cr.get(), 1.0, text, images);
    app.paint(scene, text);
    app.clear_repaint();
    cairo_surface_flush(surface);
    images.end_frame();
}

void bm_paint(benchmark::State& state, const std::string& surface) {
    auto app = open_sample(surface);
    SurfacePtr target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight));
    pemu_ui::TextRenderer text;
    pemu_ui::ImageCache images;
    for (auto _ : state) {
        paint(*app, target.get(), text, images);
    }
}

void bm_rebuild(benchmark::State& state, const std::string& surface) {
    auto app = open_sample(surface);
    SurfacePtr target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight));
    pemu_ui::TextRenderer text;
    pemu_ui::ImageCache images;
    paint(*app, target.get(), text, images);
    auto root = app->accessibility_node();
    if (!root) {
        state.SkipWithError("the window has no accessibility tree");
        return;
    }
    auto last = pemu_ui::atspi::flatten(*root);
    state.counters["nodes"] = static_cast<double>(last.nodes.size());
    for (auto _ : state) {
        auto next = pemu_ui::atspi::flatten(*app->accessibility_node());
        auto changes = pemu_ui::atspi::diff(last, next);
        benchmark::DoNotOptimize(changes);
        last = std::move(next);
    }
}

// Prints the rebuild as a share of the paint for each surface.
class ShareReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")) {
                m_cpu_us[run.run_name.str()] =
                    run.GetAdjustedCPUTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }
    void print_summary(const std::vector<std::string>& surfaces) const {
        std::printf("\n%-16s %12s %12s %8s\n", "surface", "paint us", "rebuild us", "share");
        for (const auto& surface : surfaces) {
            const auto paint = m_cpu_us.find("paint/" + surface);
            const auto rebuild = m_cpu_us.find("rebuild/" + surface);
            if (paint == m_cpu_us.end() || rebuild == m_cpu_us.end() || paint->second <= 0) {
                continue;
            }
            std::printf("%-16s %12.1f %12.1f %7.1f%%\n", surface.c_str(), paint->second, rebuild->second,
                        100.0 * rebuild->second / paint->second);
        }
    }

  private:
    std::map<std::string, double> m_cpu_us;
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> surfaces = {"list", "session-ssh", "session-vnc"};
    for (const auto& surface : surfaces) {
        // The list is the sample window's first surface, named by the empty string.
        const std::string applied = surface == "list" ? "" : surface;
        benchmark::RegisterBenchmark(("paint/" + surface).c_str(), bm_paint, applied)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("rebuild/" + surface).c_str(), bm_rebuild, applied)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    ShareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary(surfaces);
    benchmark::Shutdown();
    return 0;
}
