// remote-inspect endpoint: prints this machine's endpoint id, creating its identity on first use.

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/network/MqttMailbox.h"

#include "Commands.h"
#include "platform/endpoint/Identity.h"

namespace remote::inspect {

int run_endpoint_command(const Args& args) {
    bool json = false;
    for (const auto& arg : args) {
        if (arg == "--json") {
            json = true;
        } else {
            std::fprintf(
                stderr,
                "remote-inspect: unexpected argument \"%s\"\nusage: remote-inspect endpoint [--json]\n",
                arg.c_str());
            return 2;
        }
    }
    auto path = pemu_endpoint::Identity::default_path();
    if (!path) {
        std::fprintf(stderr, "remote-inspect: %s\n", path.error().c_str());
        return 1;
    }
    auto identity = pemu_endpoint::Identity::load_or_create(*path);
    if (!identity) {
        std::fprintf(stderr, "remote-inspect: %s\n", identity.error().c_str());
        return 1;
    }
    // Only the public id is printed; the secret stays in its file.
    const std::string id = identity->id().to_string();
    if (json) {
        // The topic this endpoint reads on the rendezvous broker: what a broker that lets each
        // client read only its own topic names as this endpoint's user.
        std::printf("%s\n",
                    nlohmann::ordered_json{{"endpoint", id},
                                           {"file", *path},
                                           {"rendezvous_topic", pemu_network::mailbox_topic(identity->id())}}
                        .dump()
                        .c_str());
    } else {
        std::printf("%s\n", id.c_str());
    }
    return 0;
}

} // namespace remote::inspect
