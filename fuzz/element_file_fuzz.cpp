// Fuzz target: the element-set reader on an input written as the element file, then SGP4 from
// the first and the last set read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ephem/element_file.h"
#include "fuzz_support.h"
#include "time/time2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  fuzz::write_file(fuzz::scratch() / "ephem" / "sgp" / "sat61574.txt", {data, size});
  fuzz::run([] {
    auto file = std::make_unique<ElementFile>();
    if (file->load() == 0) return;
    const time2 half_day = time1to2(TIME2__UNITS / 2);
    std::array<double, 6> rr{};
    for (const time2& t : {file->epoch(1), time2add(file->epoch(file->IBUF()), half_day)}) {
      file->time2zelk_eph(t, rr, true);
      file->time2zelk_eph(t, rr, false);
    }
  });
  return 0;
}
