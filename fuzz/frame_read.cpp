/*
 * Puts one input on disk under the caller's file name and reads it inside run(), so a stop ends
 * the read and not the process.
 */
#include "frame_read.h"

#include <string>
#include <vector>

#include "frame/frame_header.h"
#include "frame/frame_reader.h"
#include "os/open_file.h"
#include "fuzz_support.h"

namespace zelk::fuzz {

void read_frame(std::string_view name, std::span<const std::uint8_t> data) {
  // The open option word and image capacity the main loop passes.
  constexpr int NIC_MODE = OPEN__NAMED | OPEN__ONCE | OPEN__ASGIVEN | OPEN__QUIET;
  // Static, so the large buffer is allocated once per process and shared by later inputs.
  static std::vector<float> frame(FRM__VALUES);
  const std::filesystem::path path = scratch() / "frames" / name;
  write_file(path, data);
  run([&] {
    std::string file = path.string();
    int nx = 0, ny = 0, nbytes = 0;
    HDR hdr;
    float factor = 1.0f;
    zelk_frm_read(NIC_MODE, file, FRM__VALUES, -1, nx, ny, nbytes, frame, hdr, factor);
  });
}

}  // namespace zelk::fuzz
