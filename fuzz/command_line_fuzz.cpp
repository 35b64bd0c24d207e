// Fuzz target: the command line of zelk_qorm (keyword scanner, run settings, the time and orbit
// forms of the start and stop times). One argument per line of the input (a NUL byte also ends
// an argument, as it would in argv). The orbit list is a fixed one of 400 orbits of 101 minutes
// from 2003_100, written once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/run_settings.h"
#include "fuzz_support.h"
#include "orbit/orbit_table.h"
#include "time/time2.h"
#include "time/time_text.h"

namespace {

constexpr int FIRST_ORBIT = 1000;
constexpr int ORBITS = 400;
constexpr std::int32_t PERIOD_UNITS = 101 * 60 * 1000;

void write_orbit_list() {
  using namespace zelk;
  std::string text;
  time2 t = time2split("YYYY_DOY_hhmmss", "2003_100_000000");
  for (int i = 0; i < ORBITS; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%8d", FIRST_ORBIT + i);
    text += number + ctime2str("YYYY_DOY_hhmmssfff", t) + "\n";
    t = time2add(t, time1to2(PERIOD_UNITS));
  }
  fuzz::write_file(fuzz::scratch() / "ephem" / "zelk" / "zelk_sgp4_orbits.txt",
                   {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  static const bool listed = (write_orbit_list(), true);
  (void)listed;
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n' || c == '\0') {
      args.emplace_back();
    } else {
      args.back() += c;
    }
  }
  // The orbit table of the list written above, read at its first use and kept.
  static OrbitTable orbits;
  fuzz::run([&] {
    zelk_foreign(4, orbits, args);
    zelk_foreign_orbit_time(4, orbits, args.front());
  });
  return 0;
}
