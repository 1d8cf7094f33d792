// Decoding speed of the device picture path: a 10 s 1920 by 1080 H.264 clip decoded to RGBA
// through H264Decoder, and the same clip through the ffmpeg command (-pix_fmt rgba -f null -)
// with the same decoder thread count. The goal is at least 0.9 of the command's frame rate.
//
// The clip is made once per run with the ffmpeg command (libx264, no B-frames, as a live
// device sends). Set REMOTE_BENCH_CLIP to an existing Annex B file to use that instead.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/callstream/AccessUnitSplitter.h"
#include "platform/callstream/H264Decoder.h"

// The environment passed to every command started by `run`, so each child sees the same variables,
// PATH among them, as this process.
extern char** environ;

namespace {

using pemu_callstream::AccessUnitSplitter;
using pemu_callstream::decoder::H264Decoder;

// 10 s at 30 frames a second gives 300 frames. The command side counts this figure per run instead
// of counting pictures, so its rates assume the clip has exactly this many frames.
constexpr int kClipSeconds = 10;
constexpr int kClipRate = 30;
constexpr int kClipFrames = kClipSeconds * kClipRate;

// Measures processor time for the whole process across all threads, so the decoder's worker
// threads are included in `cpu_fps`.
double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Converts an rusage time to seconds; for example, 1 s and 500000 µs gives 1.5.
double seconds_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs a command to its end; its exit status (-1 if it could not run) and, through
// `cpu_seconds`, the processor time it used (user and system).
int run(const std::vector<std::string>& argv, double* cpu_seconds = nullptr) {
    // posix_spawnp takes non-const `char*`, hence the cast. The pointers stay valid because `argv`
    // is held by reference for the whole call.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    // The exec family requires a null pointer after the last argument.
    args.push_back(nullptr);
    pid_t pid = 0;
    // The `p` variant searches PATH for args[0], so a bare "ffmpeg" is enough. A non-zero result
    // means the child never started.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and reports the resources that child alone used. A child ended by a
    // signal returns -1, the same result as one that never ran.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) {
        return -1;
    }
    if (cpu_seconds != nullptr) {
        *cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    }
    return WEXITSTATUS(status);
}

// `path` is given to the ffmpeg command, and `units` are the access units fed to H264Decoder one
// at a time.
struct Clip {
    std::string path;
    std::vector<std::vector<std::uint8_t>> units;
};

// Built on the first call only, because a function-local static is initialised once. main calls
// this before any benchmark, so making and splitting the clip is never timed. Any failure ends the
// whole process.
const Clip& clip() {
    static const Clip made = [] {
        Clip c;
        if (const char* given = std::getenv("REMOTE_BENCH_CLIP")) {
            c.path = given;
        } else {
            // mkdtemp replaces the X's in place, so the template must be a writable array.
            char folder[] = "/tmp/remote-bench-device-XXXXXX";
            if (mkdtemp(folder) == nullptr) {
                std::perror("mkdtemp");
                std::exit(1);
            }
            c.path = std::string(folder) + "/clip.h264";
            // `-g 60` puts a key frame every 60 frames, which is 5 in the 300-frame clip. `-f
            // h264` writes raw Annex B, the form the splitter below takes.
            const int status = run({"ffmpeg",
                                    "-hide_banner",
                                    "-loglevel",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc2=size=1920x1080:rate=" + std::to_string(kClipRate) +
                                        ":duration=" + std::to_string(kClipSeconds),
                                    "-c:v",
                                    "libx264",
                                    "-preset",
                                    "veryfast",
                                    "-tune",
                                    "zerolatency",
                                    "-pix_fmt",
                                    "yuv420p",
                                    "-g",
                                    "60",
                                    "-f",
                                    "h264",
                                    c.path});
            // `status` is -1 when ffmpeg could not start; otherwise it is ffmpeg's own exit code.
            if (status != 0) {
                std::fprintf(stderr, "could not make the clip with the ffmpeg command (status %d)\n", status);
                std::exit(1);
            }
        }
        // Reads the whole file into memory. A missing or unreadable file gives an empty vector,
        // which the check below catches.
        std::ifstream in(c.path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        auto splitter = AccessUnitSplitter::create();
        if (!splitter || bytes.empty()) {
            std::fprintf(stderr, "could not read the clip %s\n", c.path.c_str());
            std::exit(1);
        }
        // `push` returns the units completed so far. `finish` returns whatever is still held after
        // the last push, so the final unit is not lost.
        c.units = splitter->push(bytes);
        for (auto& unit : splitter->finish()) {
            c.units.push_back(std::move(unit));
        }
        return c;
    }();
    return made;
}

// `range(0)` is the decoder thread count. Each iteration creates a new decoder, so every pass
// starts from the first unit with no state carried over, and creation time is part of the
// measurement.
void BM_H264DecoderToRgba(benchmark::State& state) {
    const auto& units = clip().units;
    std::int64_t pictures = 0;
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        auto decoder = H264Decoder::create({.threads = static_cast<int>(state.range(0))});
        if (!decoder) {
            state.SkipWithError(decoder.error().c_str());
            return;
        }
        for (const auto& unit : units) {
            auto picture = decoder->decode(unit);
            // Counts only the units that produced a picture, so `pictures` can be lower than the
            // number of units.
            pictures += picture.has_value();
            // Keeps the compiler from dropping the RGBA result as unused.
            benchmark::DoNotOptimize(picture);
        }
    }
    // kIsRate divides by the measured time, which is wall time here because of UseRealTime. For
    // example, 900 pictures over three iterations taking 6 s gives 150 fps.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
    // Divides by the process's processor time across all iterations. For example, 900 pictures
    // over 12 s of processor time gives 75.
    state.counters["cpu_fps"] = static_cast<double>(pictures) / (process_cpu_seconds() - cpu_start);
    // Pictures per iteration; for the generated clip this should be 300.
    state.counters["pictures"] = static_cast<double>(pictures) / static_cast<double>(state.iterations());
}

// Times the whole ffmpeg process, startup and file reading included, and reports it through manual
// time.
void BM_FfmpegCommandToRgba(benchmark::State& state) {
    const auto& path = clip().path;
    const std::string threads = std::to_string(state.range(0));
    double cpu_total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        double cpu = 0;
        // `-f null -` decodes and converts to RGBA, then discards every picture.
        const int status = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", threads, "-i",
                                path, "-pix_fmt", "rgba", "-f", "null", "-"},
                               &cpu);
        // Only the child's user and system time is added here, never this process's.
        cpu_total += cpu;
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        if (status != 0) {
            state.SkipWithError("the ffmpeg command failed");
            return;
        }
        // With UseManualTime, this value is the iteration's time that kIsRate later divides by.
        state.SetIterationTime(elapsed.count());
    }
    // The number of frames comes from kClipFrames, because the command reports no count of its
    // own.
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(kClipFrames) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["cpu_fps"] =
        static_cast<double>(kClipFrames) * static_cast<double>(state.iterations()) / cpu_total;
}

// Same thread counts on both sides; 1 is the decoder's live setting.
BENCHMARK(BM_H264DecoderToRgba)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// Manual time keeps the bench's own spawn and wait work out of the command's measured time.
BENCHMARK(BM_FfmpegCommandToRgba)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Prints, after the usual table, the decoder's frame rate as a share of the command's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Uses colour only when standard output is a terminal.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    // Called once per benchmark with that benchmark's runs. Values are stored under the run name
    // plus the counter name, for example "BM_H264DecoderToRgba/1/iterations:3/real_time fps",
    // before the table rows are printed.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            for (const char* counter : {"fps", "cpu_fps"}) {
                const auto value = run.counters.find(counter);
                if (value != run.counters.end()) {
                    m_values[run.benchmark_name() + " " + counter] = value->second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Runs after every benchmark has reported, so the ratio lines follow the full table.
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Wall-clock rates suffer from other load on the machine; processor-time rates show
        // the work each side does per picture.
        for (const char* threads : {"1", "2"}) {
            for (const char* counter : {"fps", "cpu_fps"}) {
                // These keys must match the names the library builds from Arg, Iterations and
                // UseRealTime or UseManualTime. If the registrations change, the lookups fail and
                // the ratio lines simply do not print.
                const auto ours = m_values.find(std::string("BM_H264DecoderToRgba/") + threads +
                                                "/iterations:3/real_time " + counter);
                const auto theirs = m_values.find(std::string("BM_FfmpegCommandToRgba/") + threads +
                                                  "/iterations:3/manual_time " + counter);
                // Prints only when both sides ran and the command's value is above zero. For
                // example, 270 against 300 gives a ratio of 0.90.
                if (ours != m_values.end() && theirs != m_values.end() && theirs->second > 0) {
                    std::printf("threads %s, %-7s: H264Decoder %.1f, ffmpeg command %.1f, ratio %.2f (goal "
                                ">= 0.90)\n",
                                threads, counter, ours->second, theirs->second,
                                ours->second / theirs->second);
                }
            }
        }
    }

  private:
    std::map<std::string, double> m_values;
};

} // namespace

// Initialize removes the library's own flags from argv. clip() then makes the clip before anything
// is timed.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    clip();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
