#pragma once

#include <cstddef>

namespace pemu_ui::doc {

/// An encoded change larger than this is refused by the decoder.
inline constexpr std::size_t kMaxChangeBytes = 64 * 1024 * 1024;
/// Keys and string values longer than this are refused, locally and when decoding.
inline constexpr std::size_t kMaxStringBytes = 16 * 1024 * 1024;
/// A pending local change is committed on its own once it holds this many operations or
/// about this many encoded bytes, so every stored change stays well inside kMaxChangeBytes.
inline constexpr std::size_t kMaxPendingOps = 50000;
inline constexpr std::size_t kMaxPendingBytes = 24 * 1024 * 1024;

} // namespace pemu_ui::doc
