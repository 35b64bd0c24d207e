// The gzip magic: whether bytes begin as a gzip member does (1f 8b). Readers that take plain or
// gzip-compressed input alike decide by it which one they were given.
#pragma once

#include <cstdint>
#include <span>

namespace zelk {

inline bool gzip_magic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

}  // namespace zelk
