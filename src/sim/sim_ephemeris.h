// The ephemeris side of the synthetic database: the element file "sgp/sat61574.txt" (one set a
// day of a sun-synchronous orbit near 840 km, advanced with the secular J2 rates so that
// consecutive sets describe the same orbit) and the orbit list "zelk/zelk_sgp4_orbits.txt"
// (the ascending-node crossings of that orbit, found with the program's own SGP4, numbered from
// SIM__FIRST_LISTED_ORBIT).
#pragma once

#include <cstdint>
#include <filesystem>

#include "sim/sim_options.h"

namespace zelk {

class ElementFile;

// Days of element sets and orbit starts written before the first frame and after the last.
inline constexpr int SIM__MARGIN_DAYS = 2;

// The time covered by the element sets: from 0 h of day `day0` for `span_ms` milliseconds.
struct SimEphemerisSpan {
  std::int32_t day0 = 0;
  long long span_ms = 0;
};

// Writes the element file under `ephem` ($EPHEM): from SIM__MARGIN_DAYS before the reference
// epoch of `o` to well after its last orbit (about 14.16 orbits a day). Returns the span.
SimEphemerisSpan sim_write_element_file(const std::filesystem::path& ephem, const SimOptions& o);

// Writes the orbit list under `ephem` from the crossings found over `span` with `eph` (which
// reads the element file written). Stops ("zelk_sim" E) when orbit `last_orbit` + 2 is not
// listed.
void sim_write_orbit_list(const std::filesystem::path& ephem, ElementFile& eph,
                          const SimEphemerisSpan& span, int last_orbit);

}  // namespace zelk
