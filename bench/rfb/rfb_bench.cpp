// Applying framebuffer updates from memory, against memcpy of the same number of bytes.
//
// A full-screen Raw update moves about twice memcpy's bytes at worst (bringing a buffer up to
// date while a published snapshot still shares the current one, plus the conversion), so half
// of memcpy's rate is the physical limit; the goal is at least 0.4 of it. Every case keeps a
// snapshot alive across iterations, as the frame slot does, so the framebuffer always has to
// switch buffers; released buffers are reused and only rows changed since are copied. The
// one-row case (1920 by 1080) shows that cost: it should stay far below a whole-frame copy.

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

#include "rfb/RfbFramebuffer.h"
#include "rfb/RfbIo.h"
#include "rfb/RfbUpdate.h"

namespace {

using namespace remote::rfb;

constexpr std::uint16_t kWidth = 1920;
constexpr std::uint16_t kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v));
}

std::vector<std::uint8_t> update_with_rect(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                                           std::int32_t encoding) {
    // The message-type byte is read by the caller: padding, then one rectangle.
    std::vector<std::uint8_t> out{0};
    put16(out, 1);
    put16(out, x);
    put16(out, y);
    put16(out, w);
    put16(out, h);
    put32(out, static_cast<std::uint32_t>(encoding));
    return out;
}

std::vector<std::uint8_t> raw_update() {
    auto out = update_with_rect(0, 0, kWidth, kHeight, 0);
    std::mt19937 random(1);
    const std::size_t header = out.size();
    out.resize(header + kFrameBytes);
    for (std::size_t i = header; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(random());
    }
    return out;
}

std::vector<std::uint8_t> copy_rect_update() {
    // A scroll by one row: the whole screen but one row moves up.
    auto out = update_with_rect(0, 0, kWidth, kHeight - 1, 1);
    put16(out, 0);
    put16(out, 1);
    return out;
}

std::vector<std::uint8_t> rre_update(std::uint32_t subrectangles) {
    auto out = update_with_rect(0, 0, kWidth, kHeight, 2);
    put32(out, subrectangles);
    put32(out, 0x00102030);
    std::mt19937 random(2);
    for (std::uint32_t i = 0; i < subrectangles; ++i) {
        put32(out, random());
        const auto w = static_cast<std::uint16_t>(1 + random() % 32);
        const auto h = static_cast<std::uint16_t>(1 + random() % 32);
        put16(out, static_cast<std::uint16_t>(random() % (kWidth - w)));
        put16(out, static_cast<std::uint16_t>(random() % (kHeight - h)));
        put16(out, w);
        put16(out, h);
    }
    return out;
}

void apply_repeatedly(benchmark::State& state, const std::vector<std::uint8_t>& update,
                      const RfbPixelFormat& format, std::uint32_t rectangles = 1) {
    auto fb = RfbFramebuffer::create(kWidth, kHeight);
    RfbFramebuffer published = fb.snapshot();
    RfbDecoderState decoders;
    for (auto _ : state) {
        published = fb.snapshot(); // the slot's reference forces the copy-on-write
        RfbMemoryReader reader(update);
        auto result = apply_framebuffer_update(reader, fb, format, decoders);
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
        if (result->rectangles != rectangles) {
            state.SkipWithError("the update did not hold the expected rectangles");
            return;
        }
        benchmark::DoNotOptimize(fb.pixels().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kFrameBytes));
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> source(kFrameBytes, 1);
    std::vector<std::uint8_t> target(kFrameBytes, 2);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kFrameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kFrameBytes));
}

void BM_RawFullScreen(benchmark::State& state) {
    static const auto update = raw_update();
    apply_repeatedly(state, update, kClientPixelFormat);
}

void BM_RawFullScreenGeneralConversion(benchmark::State& state) {
    // The same bytes read as a big-endian format, which takes the general conversion.
    static const auto update = raw_update();
    RfbPixelFormat format = kClientPixelFormat;
    format.big_endian = true;
    format.red_shift = 8;
    format.green_shift = 16;
    format.blue_shift = 24;
    apply_repeatedly(state, update, format);
}

void BM_CopyOnWriteOnly(benchmark::State& state) {
    // An update without rectangles: only the switch away from the shared buffer.
    static const std::vector<std::uint8_t> update{0, 0, 0};
    apply_repeatedly(state, update, kClientPixelFormat, 0);
}

void BM_RawOneRow(benchmark::State& state) {
    // A blinking cursor or a clock: one row of 1920 pixels per update, as the session sees it.
    // The frame slot holds the newest snapshot and the view the one before, so buffers are
    // released one update late, as in the application.
    auto update = update_with_rect(0, 0, kWidth, 1, 0);
    update.resize(update.size() + std::size_t{kWidth} * 4, 0x7f);
    const std::size_t y_offset = 5; // padding byte, rectangle count, x
    auto fb = RfbFramebuffer::create(kWidth, kHeight);
    RfbFramebuffer in_slot = fb.snapshot();
    RfbFramebuffer in_view = fb.snapshot();
    RfbDecoderState decoders;
    std::uint16_t row = 0;
    for (auto _ : state) {
        row = static_cast<std::uint16_t>((row + 1) % kHeight);
        update[y_offset] = static_cast<std::uint8_t>(row >> 8);
        update[y_offset + 1] = static_cast<std::uint8_t>(row);
        RfbMemoryReader reader(update);
        auto result = apply_framebuffer_update(reader, fb, kClientPixelFormat, decoders);
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
        in_view = std::move(in_slot);
        in_slot = fb.snapshot();
        benchmark::DoNotOptimize(fb.pixels().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_CopyRectFullScreen(benchmark::State& state) {
    static const auto update = copy_rect_update();
    apply_repeatedly(state, update, kClientPixelFormat);
}

void BM_Rre10000Subrectangles(benchmark::State& state) {
    static const auto update = rre_update(10'000);
    apply_repeatedly(state, update, kClientPixelFormat);
}

} // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFullScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFullScreenGeneralConversion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyOnWriteOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawOneRow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyRectFullScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rre10000Subrectangles)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
