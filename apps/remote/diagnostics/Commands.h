#pragma once

// The commands of remote-inspect. Each takes the words after its own name and returns the
// process exit status (0 success, 1 failure the command reports, 2 usage error).

#include <string>
#include <vector>

namespace remote::inspect {

using Args = std::vector<std::string>;

int run_action_command(const Args& args); // action encode|decode KIND JSON
int run_doc_command(const Args& args);    // doc list [--json] | doc apply JSON
int run_vt_command(const Args& args);     // vt [--cols N] [--rows N] [--json]
int run_ssh_command(const Args& args);    // ssh HOST PORT [...]
int run_trust_command(const Args& args);  // trust list|add|forget ...
int run_vnc_command(const Args& args);    // vnc HOST PORT [...]
int run_device_command(const Args& args); // device [...]
int run_endpoint_command(const Args& args); // endpoint [--json]

} // namespace remote::inspect
