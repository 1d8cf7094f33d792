#pragma once

// Builds the compressed parts of ZRLE and Tight rectangles for the scripted-server and decoder
// tests: zlib streams flushed as a server flushes them, Tight's compact lengths, and JPEGs.

#include <cstdint>
#include <vector>

#include "rfb/ScriptedServer.h"

namespace rfb_test {

/// A server's zlib stream: each call to `next` compresses one rectangle's data and flushes it.
class Deflater {
  public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    Bytes next(const Bytes& data);

  private:
    void* m_stream;
};

/// `data` compressed as the first rectangle of a fresh stream.
Bytes deflated(const Bytes& data);

/// Tight's compact length of `n` (below 2^22).
Bytes compact_length(std::uint32_t n);

/// A baseline JPEG of `width` x `height` with smooth colours from `seed`, at quality 90.
Bytes jpeg_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

} // namespace rfb_test
