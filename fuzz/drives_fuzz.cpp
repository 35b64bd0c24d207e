// Fuzz target: the drives-file reader on an input read in memory as the drives file, then the
// frame directory at the start of every drive read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/frame_paths.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  fuzz::run([&] {
    FrameDrives drives;
    drives.load_text(fuzz::text(data, size));
    for (int k = 0; k < drives.IDRV; ++k) {
      time2 t = drives.TBEG[static_cast<std::size_t>(k)];
      int camera = 2;
      zelk_frm_path(drives, true, "", t, camera, "ZELKDB?");
    }
  });
  return 0;
}
