// remote-inspect vt: feeds standard input to a terminal and prints the screen it leaves, so a
// user can see what a program's output does to the session view.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "Commands.h"
#include "NumberArgs.h"
#include "vt/Terminal.h"
#include "vt/TerminalDump.h"

namespace remote::inspect {

namespace {

// Builds a terminal of the requested size, 80×24 unless --cols or --rows say otherwise, feeds it
// the whole of standard input and writes the resulting screen as text or JSON.
constexpr std::uint16_t kDefaultCols = 80;
constexpr std::uint16_t kDefaultRows = 24;
// 64 KiB per read; the buffer is a local array, so it lives on the stack of run_vt_command.
constexpr std::size_t kReadChunk = 64 * 1024;

struct VtOptions {
    std::uint16_t cols = kDefaultCols;
    std::uint16_t rows = kDefaultRows;
    bool json = false;
};

// Sizes run from 1 to 65535, so 0 is rejected; on failure out keeps its previous value.
bool parse_size(std::string_view text, std::uint16_t& out) {
    const auto value = parse_whole_number<std::uint16_t>(text, 1, 65535);
    out = value.value_or(out);
    return value.has_value();
}

// Returns false after printing what is wrong with the command line.
bool parse_options(const Args& args, VtOptions& options) {
    // Flags may repeat and the last one wins, so "--cols 100 --cols 120" gives 120 columns.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--cols" || arg == "--rows") {
            std::uint16_t& target = arg == "--cols" ? options.cols : options.rows;
            if (i + 1 == args.size() || !parse_size(args[i + 1], target)) {
                std::fprintf(stderr, "remote-inspect vt: %s needs a whole number from 1 to 65535\n",
                             arg.c_str());
                return false;
            }
            ++i;
        } else {
            std::fprintf(stderr,
                         "remote-inspect vt: unknown option \"%s\"\nusage: remote-inspect vt [--cols N] "
                         "[--rows N] [--json]\n",
                         arg.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int run_vt_command(const Args& args) {
    VtOptions options;
    if (!parse_options(args, options)) {
        return 2;
    }
    auto terminal = vt::Terminal::create(options.cols, options.rows);
    if (!terminal) {
        std::fprintf(stderr, "remote-inspect vt: %s\n", terminal.error().c_str());
        return 2;
    }
    std::array<char, kReadChunk> buffer{};
    // A read shorter than the buffer means end of input or an error, so the loop stops; ferror
    // below tells the two apart, and whatever was read is fed either way.
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
        terminal->feed(std::string_view(buffer.data(), got));
        if (got < buffer.size()) {
            break;
        }
    }
    if (std::ferror(stdin)) {
        std::fputs("remote-inspect vt: could not read standard input\n", stderr);
        return 1;
    }
    // The JSON form gets a trailing newline here; the text form is written exactly as
    // terminal_text returns it.
    const std::string out = options.json ? vt::terminal_json(*terminal) + "\n" : vt::terminal_text(*terminal);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // A failed flush, such as to a closed pipe, becomes exit 1 even though the screen was built.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace remote::inspect
