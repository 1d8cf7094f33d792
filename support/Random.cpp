/*
 * Fills the buffer from getrandom in a loop, because one call may return fewer bytes than asked or
 * be interrupted by a signal (EINTR, retried). Any other failure aborts.
 */
#include "support/Random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace support {

void fill_random(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fputs("getrandom failed; no random source available\n", stderr);
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace support
