// The bounded inflate helper on its own: arbitrary compressed input, an output limit and a
// chunking taken from the input, several calls on one stream with resets between some of them.

#include <vector>

#include "rfb/RfbInflater.h"

using namespace remote::rfb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RfbInflater inflater;
    std::vector<std::uint8_t> out;
    std::size_t at = 0;
    while (at + 4 <= size) {
        const std::size_t limit = std::size_t{data[at]} * 64 + data[at + 1];
        const std::uint32_t length = std::min<std::uint32_t>((data[at + 2] << 8) | data[at + 3],
                                                             static_cast<std::uint32_t>(size - at - 4));
        if ((data[at] & 0x80) != 0) {
            inflater.reset();
        }
        out.assign(limit, 0);
        RfbMemoryReader reader({data + at + 4, length});
        const auto produced = inflater.inflate(reader, length, out);
        at += 4 + length;
        if (produced && *produced > limit) {
            __builtin_trap(); // never more than the limit
        }
    }
    return 0;
}
