#include "rfb/RfbError.h"

#include <cerrno>
#include <cstring>

namespace remote::rfb {

RfbError RfbError::from_errno(int error_number) {
    if (error_number == ECONNREFUSED) {
        return refused();
    }
    if (error_number == ETIMEDOUT) {
        return timed_out();
    }
    char buffer[256] = {};
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
    return io(text != nullptr ? text : "unknown I/O error");
}

} // namespace remote::rfb
