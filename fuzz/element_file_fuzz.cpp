// Fuzz target: the element-set reader on an input read in memory as the element file, then SGP4
// from the first and the last set read. One buffer of sets serves every input.
#include <array>
#include <cstddef>
#include <cstdint>

#include "ephem/element_file.h"
#include "fuzz_support.h"
#include "time/time2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  static ElementFile* file = new ElementFile();
  fuzz::run([&] {
    if (file->load_text(fuzz::text(data, size)) == 0) return;
    const time2 half_day = time1to2(TIME2__UNITS / 2);
    std::array<double, 6> rr{};
    for (const time2& t : {file->epoch(1), time2add(file->epoch(file->IBUF()), half_day)}) {
      file->time2zelk_eph(t, rr, true);
      file->time2zelk_eph(t, rr, false);
    }
  });
  return 0;
}
