// Fuzz target: the orbit-list reader on an input read in memory as the orbit list, then the
// three orbit operations at the first and last start times and a little before the first. One
// table serves every input (its 40,000 entries are allocated once).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "orbit/orbit_table.h"
#include "time/time2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  static OrbitTable* table = new OrbitTable();
  fuzz::run([&] {
    table->load_text(fuzz::text(data, size));
    const std::int32_t n = table->norbit();
    if (n < 1) return;
    const time2 first = table->torbit(1);
    const time2 before = time2add(first, time2{-3, 0});
    for (const time2& t : {first, table->torbit(n), before}) {
      std::int32_t orbit = 0;
      double fraction = 0.0;
      table->zelk_orbit2(t, orbit, fraction);
      time2 back;
      table->zelk_orbit_time2(orbit, fraction + 0.5, back);
      double period = 0.0;
      table->zelk_orbit_period2(orbit, 0.5, period);
    }
  });
  return 0;
}
