// The orbit table: start times (time2 values) of consecutive orbits, read once
// from $EPHEM/zelk/zelk_sgp4_orbits.txt, at most ORBIT__NMAX of them. Entry i (1-based) starts
// orbit ORBIT0 + i and ends at entry i + 1. Times map to (orbit number, fraction in [0, 1)) and
// back; outside the table orbits continue with the period of the first or the last orbit.
// The operations need at least two entries and stop the run with a message otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "time/time2.h"

namespace zelk {

// Capacity of the orbit table, in orbits (lines of the orbit list file).
inline constexpr int ORBIT__NMAX = 40000;

// Template of the start times in the orbit list file (columns 9-26).
inline constexpr std::string_view ORBIT__TIME_TEMPLATE = "YYYY_DOY_hhmmssfff";

// Reads the orbit list file into torbit[0 .. nmax-1] (entry 1 is torbit[0]): orbit0 = the first
// line's orbit number minus 1, norbit = the number of start times read. Reading ends at the end
// of the file, at a blank line, or at the first line whose orbit number cannot be read (a warning
// names it); orbit numbers after the first are otherwise ignored. Start times must increase
// strictly (an orbit of no length has no fraction): a line whose start time is not after the one
// before stops the run (W with the file and line, then E "order"). Stops the run with
// "open error" when the file does not open, "not enough room for all TLMs" (PAR_TOO_SMALL) when it
// has more than nmax lines, and in time2split ("Time2Split") on an unreadable start time.
// REQUIRES: nmax <= torbit.size().
void zelk_orbit_info2(int nmax, int& orbit0, int& norbit, std::span<time2> torbit);
// The same reading from the text of an orbit list held in memory (messages name the orbit list
// file all the same; nothing is noted as a run input).
void zelk_orbit_info2_text(std::string_view text, int nmax, int& orbit0, int& norbit,
                           std::span<time2> torbit);

// The path of the orbit list file, with $EPHEM translated.
std::string zelk_orbit_file();

// The table and its three operations. Read on the first use of any operation, then kept. The
// run creates one and hands it to the code that converts times (tests create their own).
class OrbitTable {
 public:
  OrbitTable();  // empty; nothing is read yet
  // Reads the table from the text of an orbit list instead of the file (whatever was read
  // before is replaced); the operations then use it as they would the file's.
  void load_text(std::string_view text);

  // Orbit number and fraction (in [0, 1)) of time t; stops the run ("zelk_orbit2" E "range") when
  // the orbit number leaves the 32-bit range.
  void zelk_orbit2(const time2& t, std::int32_t& iorbit, double& forbit);
  // The time of orbit iorbit at fraction forbit (any value; whole parts move to other orbits).
  // Stops the run ("zelk_orbit_time2" E "range") when the time lies beyond what a time value
  // holds (a fraction of 1e31, say); time_fits tells beforehand.
  void zelk_orbit_time2(std::int32_t iorbit, double forbit, time2& t);
  bool time_fits(std::int32_t iorbit, double forbit);
  // The period in days of the orbit containing (iorbit, forbit); the first or last orbit of the
  // table outside it.
  void zelk_orbit_period2(std::int32_t iorbit, double forbit, double& period);

  // The table as read (reading it if not done yet).
  std::int32_t orbit0();
  std::int32_t norbit();
  time2 torbit(std::int32_t i);  // entry i, 1 <= i <= norbit()

 private:
  void load(std::string_view routine);
  const time2& entry(std::int32_t i) const { return TORBIT[static_cast<std::size_t>(i - 1)]; }
  double period_days(std::int32_t i) const;  // TORBIT(i + 1) - TORBIT(i) in days

  std::vector<time2> TORBIT;  // ORBIT__NMAX entries, allocated once
  std::int32_t NORBIT = 0;
  std::int32_t ORBIT0 = -1;
  // Whether the file was read: ORBIT0 = -1 alone cannot tell, since a list starting with orbit 0
  // has ORBIT0 = -1 as well.
  bool loaded_ = false;
};

}  // namespace zelk
