/*
 * Runs an application from its command line: parses the options after the program name, then
 * prints help, renders headlessly or opens a window. Bad arguments exit with status 2 after the
 * error and the usage text; a failed render or window exits with status 1.
 */
#include "platform/ui/Launch.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "platform/ui/Headless.h"
#include "platform/ui/LaunchOptions.h"
#include "platform/ui/WindowLoop.h"

namespace pemu_ui::launch {

int run_or_exit(const AppDescriptor& descriptor, int argc, const char* const* argv) {
    // The program name is used only in messages. An empty argv falls back to a fixed name, and
    // parsing then gets an empty span instead of skipping argv[0].
    const std::string program = argc > 0 ? argv[0] : "remote";
    auto options = parse_launch_options(std::span<const char* const>(argv + (argc > 0 ? 1 : 0),
                                                                      static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
    if (!options) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), options.error().c_str(), launch_usage(program).c_str());
        std::exit(2);
    }
    if (options->help) {
        std::fputs(launch_usage(program).c_str(), stdout);
        return 0;
    }
    if (options->headless()) {
        auto written = render_headless(descriptor, *options);
        if (!written) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), written.error().c_str());
            std::exit(1);
        }
        return 0;
    }
    auto ran = run_window(descriptor, *options);
    if (!ran) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), ran.error().c_str());
        std::exit(1);
    }
    return 0;
}

} // namespace pemu_ui::launch
