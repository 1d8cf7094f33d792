// Feeds generated terminal output in 4 KiB chunks to an 80 by 24 Terminal, to libvterm with
// its screen layer, and to memcpy, then prints how our throughput compares.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vterm.h>

#include "Corpus.h"
#include "vt/Terminal.h"

namespace {

using remote::vt::Terminal;

// With these sizes one pass makes 1024 feed calls.
constexpr std::size_t kCorpusSize = 4 * 1024 * 1024;
constexpr std::size_t kChunk = 4096;
constexpr int kCols = 80;
constexpr int kRows = 24;

struct Corpus {
    const char* name;
    std::string bytes;
};

// The static vector is built once, on the first call from main, and never changes, so the pointers
// to its elements handed to the benchmarks stay valid.
const std::vector<Corpus>& corpora() {
    static const std::vector<Corpus> kCorpora = {
        {"ascii", remote::vt::bench::plain_ascii_corpus(kCorpusSize)},
        {"sgr", remote::vt::bench::colour_listing_corpus(kCorpusSize)},
        {"utf8", remote::vt::bench::utf8_corpus(kCorpusSize)},
        {"motion", remote::vt::bench::cursor_motion_corpus(kCorpusSize)},
        {"region", remote::vt::bench::true_colour_region_corpus(kCorpusSize)},
    };
    return kCorpora;
}

template <class Feed> void feed_in_chunks(const std::string& bytes, Feed&& feed) {
    for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
        // min shortens the final chunk when the size is not a multiple of kChunk.
        feed(bytes.data() + offset, std::min(kChunk, bytes.size() - offset));
    }
}

void bm_terminal(benchmark::State& state, const Corpus* corpus) {
    // The terminal outlives the loop, so each iteration feeds the whole corpus on top of the
    // screen the previous one left.
    Terminal terminal(kCols, kRows);
    for (auto _ : state) {
        feed_in_chunks(corpus->bytes, [&](const char* data, std::size_t size) {
            terminal.feed(std::string_view(data, size));
        });
        benchmark::DoNotOptimize(terminal.cells(0).data());
        benchmark::ClobberMemory();
    }
    // This yields the bytes_per_second counter that RatioReporter::ReportRuns reads.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus->bytes.size()));
}

struct VTermDeleter {
    void operator()(VTerm* vt) const { vterm_free(vt); }
};

void bm_libvterm(benchmark::State& state, const Corpus* corpus) {
    // vterm_new takes rows before columns, the reverse of Terminal's constructor.
    std::unique_ptr<VTerm, VTermDeleter> vt(vterm_new(kRows, kCols));
    vterm_set_utf8(vt.get(), 1);
    VTermScreen* screen = vterm_obtain_screen(vt.get());
    vterm_screen_reset(screen, 1);
    for (auto _ : state) {
        feed_in_chunks(corpus->bytes,
                       [&](const char* data, std::size_t size) { vterm_input_write(vt.get(), data, size); });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus->bytes.size()));
}

void bm_memcpy(benchmark::State& state, const Corpus* corpus) {
    // The target is as large as the corpus, and offset advances, so every chunk lands in its own
    // place, as the fed terminal sees fresh bytes.
    std::vector<char> target(corpus->bytes.size());
    for (auto _ : state) {
        std::size_t offset = 0;
        feed_in_chunks(corpus->bytes, [&](const char* data, std::size_t size) {
            std::memcpy(target.data() + offset, data, size);
            offset += size;
        });
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus->bytes.size()));
}

// Prints the usual table and remembers each benchmark's throughput for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            if (run.error_occurred || found == run.counters.end()) {
                continue;
            }
            // With repetitions the median, reported after the single runs, is the figure kept.
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                // Later entries for the same name overwrite earlier ones in the map.
                m_rates[run.run_name.str()] = found->second.value;
            }
        }
    }

    void print_ratios() const {
        std::printf("\n%-8s %12s %12s %12s %10s %10s\n", "corpus", "ours MB/s", "vterm MB/s", "memcpy MB/s",
                    "ours/vterm", "ours/memcpy");
        for (const Corpus& corpus : corpora()) {
            // These keys match the names main registers: prefix plus corpus name.
            const double ours = rate("terminal/", corpus.name);
            const double peer = rate("libvterm/", corpus.name);
            const double limit = rate("memcpy/", corpus.name);
            // rate returns 0 for names that never reported.
            if (ours <= 0 || peer <= 0 || limit <= 0) {
                continue; // filtered out of this run
            }
            // Example: ours at 400 MB/s and memcpy at 10000 MB/s prints 0.040 in the last column.
            std::printf("%-8s %12.1f %12.1f %12.1f %9.1fx %10.3f\n", corpus.name, ours / 1e6, peer / 1e6,
                        limit / 1e6, ours / peer, ours / limit);
        }
    }

  private:
    [[nodiscard]] double rate(const std::string& prefix, const char* corpus) const {
        const auto found = m_rates.find(prefix + corpus);
        return found == m_rates.end() ? 0.0 : found->second;
    }

    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char** argv) {
    for (const Corpus& corpus : corpora()) {
        // &corpus points into the static vector from corpora(), which lives until the program
        // exits.
        benchmark::RegisterBenchmark((std::string("terminal/") + corpus.name).c_str(), bm_terminal, &corpus)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("libvterm/") + corpus.name).c_str(), bm_libvterm, &corpus)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("memcpy/") + corpus.name).c_str(), bm_memcpy, &corpus)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    // An unrecognised argument ends the program before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios print only after every selected benchmark has reported, from the rates collected
    // in ReportRuns.
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
