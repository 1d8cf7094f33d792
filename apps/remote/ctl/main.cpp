// remote-ctl: drives a running Remote window through its control socket.

#include <cstdio>
#include <string>
#include <vector>

#include "ctl/CtlCommands.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    remote::ctl::CtlOutput output;
    const int status = remote::ctl::run_ctl(args, output);
    std::fwrite(output.out.data(), 1, output.out.size(), stdout);
    std::fwrite(output.err.data(), 1, output.err.size(), stderr);
    return status;
}
