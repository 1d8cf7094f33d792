#include "ToolRunner.h"

#include "fixtures/TestSupport.h"

namespace remote::inspect::test {

InspectRun run_inspect(const std::vector<std::string>& args) {
    // The shell only joins the two output streams; "$@" hands every argument over unchanged.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", REMOTE_INSPECT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    InspectRun run;
    run.status = test_support::run_command(argv, &run.output);
    return run;
}

} // namespace remote::inspect::test
