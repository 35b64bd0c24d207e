// The spacecraft ephemeris: the history of two-line element sets and the state vector at a time.
//
// The element file "$EPHEM/sgp/sat61574.txt" is read once, at the first request, into a buffer of
// at most NBUF sets kept in strictly increasing epoch order (later duplicates are skipped). A
// request picks the set whose epoch is nearest to its time and propagates it with SGP4. Positions
// are in km (or AU), velocities in km/s (or AU/s), in the equatorial frame of the SGP4 model.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ephem/sgp4.h"
#include "time/time2.h"

namespace zelk {

// Capacity of the element buffer (element sets).
inline constexpr int NBUF = 10000;
// Columns of one TLE line, and of one stored set (first line, then second line).
inline constexpr int TLE__LINE = 69;
inline constexpr int TLE__SET = 2 * TLE__LINE;
// Kilometres per astronomical unit.
inline constexpr double EPH__KM_PER_AU = 149597870.61;

// One stored element set: columns 1-69 the first TLE line, 70-138 the second (blank-padded).
using TleSet = std::array<char, TLE__SET>;

// The epoch of a first TLE line (columns 19-20 year 2000 + yy, 21-32 day of year with fraction)
// as a time2.
time2 tle_epoch(std::string_view line1);

// Decodes a stored set into the element record, converted to the propagator's units (radians,
// radians per minute, B* per Earth radius); the state vector fields are not touched.
void tle_decode(const TleSet& set, SgpElements& e1);

// Whether the epoch of a first TLE line is a time: columns 19-20 two digits, columns 21-32 a
// number from 1 (January 1, 0 h) to before the year's length + 1. Otherwise `problem` says why.
// The element file is refused with the line named when an epoch is not (a day of 999 would pick
// and propagate a set years away from its real epoch, far beyond what SGP4 can follow).
bool tle_epoch_valid(std::string_view line1, std::string& problem);

// A stored set made of two lines, each blank-padded or cut to 69 columns.
TleSet tle_set(std::string_view line1, std::string_view line2);

// The element buffer and the propagator fed from it: one object for the run.
class ElementFile {
 public:
  ElementFile();
  ElementFile(const ElementFile&) = delete;
  ElementFile& operator=(const ElementFile&) = delete;

  // State vector at `t` into rr = (x, y, z, vx, vy, vz): km and km/s when `bkm`, else AU and
  // AU/s. Reads the element file on the first call (errors there stop the run with messages of
  // "Time2zelk_eph"). Returns false, leaving rr unchanged, when no element set is available.
  bool time2zelk_eph(const time2& t, std::span<double, 6> rr, bool bkm);

  // The 1-based index of the set chosen for `t` and t minus its epoch in days; updates IBUFLAST.
  // REQUIRES: IBUF > 0.
  int choose(const time2& t, double& dt_days);

  // Reads the element file if it has not been read (IBUF = 0). Returns IBUF.
  int load();
  // Reads the sets from the text of an element file held in memory instead (whatever was read
  // before is dropped; messages name the element file all the same). Returns IBUF.
  int load_text(std::string_view text);

  int IBUF() const { return ibuf_; }
  int IBUFLAST() const { return ibuflast_; }
  const time2& epoch(int index) const { return TBUF[index - 1]; }  // index 1..IBUF
  const TleSet& set(int index) const { return CBUF[index - 1]; }

 private:
  // Reads the sets from the lines `next_line` gives (of the file `name`).
  int read_sets(const std::string& name, const std::function<bool(std::string&)>& next_line);

  std::vector<time2> TBUF;  // NBUF epochs, increasing
  std::vector<TleSet> CBUF;  // NBUF sets
  int ibuf_ = 0;       // sets stored
  int ibuflast_ = 1;   // set chosen by the previous call
  int iflag_ = 1;      // 1: the propagator must initialise from its elements
  int iinit_ = 0;      // set the propagator was initialised with (0: none)
  Sgp4 sgp_;
};

}  // namespace zelk
