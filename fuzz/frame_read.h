// The frame reader on one input written under a frame file name (shared by the FITS, gzip and
// NIC targets): the image buffer is the main loop's, the frame header is read as a whole.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zelk::fuzz {

// Writes `data` to the scratch frame folder as `name` and reads it with the frame reader.
void read_frame(std::string_view name, std::span<const std::uint8_t> data);

}  // namespace zelk::fuzz
