// Fuzz target: the calibration pattern reader on an input read in memory as a FITS pattern file:
// the mode 2 image of both mask states and the mode 0 image, then the header values kept. A plain
// input is handed over in whole FITS blocks (fuzz::whole_blocks), read in place.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cal/calibration_patterns.h"
#include "fuzz_support.h"
#include "time/time2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  static std::vector<float> pattern(CAL__VALUES);
  static const std::string file =
      (fuzz::scratch() / "db" / "cal" / "c2cal_2003_100_000000.fts").string();
  const std::span<const std::uint8_t> bytes = fuzz::whole_blocks(data, size);
  fuzz::run([&] {
    CalPatterns store;
    struct Read {
      int mode, mask;
    };
    for (const Read r : {Read{2, 0}, Read{2, 1}, Read{0, 0}}) {
      float dark = 0.0f;
      int nx = 0, ny = 0;
      zelk_cal_read_memory(store, file, bytes, r.mode, r.mask, dark, nx, ny, pattern);
    }
    time2 t_beg, t_end, t;
    zelk_cal_caltime(store, t_beg, t_end);
    int camera = 0;
    zelk_cal_camera(store, camera);
    std::vector<std::string> names(CAL__FRAMES);
    zelk_cal_frames(store, CAL__FRAMES, names);
    zelk_cal_time(store, t);
  });
  return 0;
}
