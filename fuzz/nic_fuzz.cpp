// Fuzz target: the frame reader, in memory, on the bytes of a frame file named
// c2m2_2003_100_000000.nic.
#include <cstddef>
#include <cstdint>

#include "frame_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelk::fuzz::read_frame("c2m2_2003_100_000000.nic", {data, size});
  return 0;
}
