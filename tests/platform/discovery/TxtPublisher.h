#pragma once

// A service of the device type announced straight through the mDNS daemon's client library,
// whose TXT record a test can change while the service stays announced. The product's own
// announcement never changes its record; a test needs this to watch one directory resolver
// see a record turn bad, which proves the record was read rather than not yet seen.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/thread-watch.h>

#include "support/CDeleter.h"

namespace discovery_test {

class TxtPublisher {
  public:
    /// Announces `name` at `port` with the TXT strings `txt` ("key=value" each) on the daemon
    /// of the system bus named by the environment. Nothing, with `why` set, on failure.
    static std::unique_ptr<TxtPublisher> publish(const std::string& name, std::uint16_t port,
                                                 const std::vector<std::string>& txt, std::string* why);
    ~TxtPublisher();
    TxtPublisher(const TxtPublisher&) = delete;
    TxtPublisher& operator=(const TxtPublisher&) = delete;

    /// Replaces the TXT record of the announced service.
    bool set_txt(const std::vector<std::string>& txt, std::string* why);

  private:
    TxtPublisher() = default;

    std::string m_name;
    support::CHandle<AvahiThreadedPoll, &avahi_threaded_poll_free> m_poll;
    support::CHandle<AvahiClient, &avahi_client_free> m_client;
    AvahiEntryGroup* m_group = nullptr; // released with the client
};

} // namespace discovery_test
