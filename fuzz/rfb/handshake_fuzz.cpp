// Runs the client handshake against arbitrary server bytes.

#include <cstddef>
#include <cstdint>

#include "rfb/RfbHandshake.h"

using namespace remote::rfb;

namespace {

// Discards every byte the handshake writes and always succeeds, so only the server bytes in the
// input steer the handshake.
class Sink final : public RfbWriter {
  public:
    RfbResult<void> write_all(std::span<const std::uint8_t>) override { return {}; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RfbMemoryReader reader({data, size});
    Sink sink;
    // The outcome is ignored; only a crash counts.
    static_cast<void>(run_handshake(reader, sink, "password"));
    return 0;
}
