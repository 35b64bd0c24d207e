#include "frame_read.h"

#include <string>
#include <vector>

#include "frame/frame_header.h"
#include "frame/frame_paths.h"
#include "frame/frame_reader.h"
#include "fuzz_support.h"

namespace zelk::fuzz {

void read_frame(std::string_view name, std::span<const std::uint8_t> data) {
  // The image capacity the main loop passes.
  static std::vector<float> frame(FRM__VALUES);
  // One reader for all inputs, as a run has (its drives are not used: nothing is looked for).
  static FrameDrives drives;
  static FrameReader reader(drives);
  static const std::string file = (scratch() / "frames" / name).string();
  run([&] {
    int nx = 0, ny = 0, nbytes = 0;
    HDR hdr;
    float factor = 1.0f;
    reader.zelk_frm_read_memory(file, data, FRM__VALUES, -1, nx, ny, nbytes, frame, hdr, factor);
  });
}

}  // namespace zelk::fuzz
