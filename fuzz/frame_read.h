// The frame reader on one input, read in memory as the bytes of a frame file of the given name
// (shared by the FITS, gzip and NIC targets): the image buffer is the main loop's, the frame
// header is read as a whole.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zelk::fuzz {

// Reads `data` with the frame reader's in-memory entry point as the file `name`.
void read_frame(std::string_view name, std::span<const std::uint8_t> data);

}  // namespace zelk::fuzz
