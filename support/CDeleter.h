#pragma once

#include <memory>

namespace support {

/// Deleter that calls a C release function, for std::unique_ptr around C handles:
/// `using SshSessionPtr = std::unique_ptr<ssh_session_struct, CDeleter<&ssh_free>>;`
template <auto F>
struct CDeleter {
    template <class T>
    void operator()(T* p) const noexcept {
        if (p != nullptr) {
            F(p);
        }
    }
};

template <class T, auto F>
using CHandle = std::unique_ptr<T, CDeleter<F>>;

} // namespace support
