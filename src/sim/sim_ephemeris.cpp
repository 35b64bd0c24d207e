// The ephemeris side of the synthetic database.
#include "sim/sim_ephemeris.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ephem/element_file.h"
#include "ephem/sgp4.h"
#include "sim/sim_support.h"
#include "support/angles.h"
#include "time/time_text.h"

namespace zelk {

using namespace sim_detail;

namespace {

// Describes one orbit twice, as daily two-line element sets and as a list of ascending-node times.
// sim_write_element_file must run first: it writes the sets and returns the span they cover, which
// sim_write_orbit_list then steps through with an ElementFile reading them. tle_lines carries one
// fixed set of mean elements to each day. tle_checksum adds up the digits, counts a minus sign as
// 1 and keeps the sum modulo 10.
int tle_checksum(const std::string& line) {
  int sum = 0;
  for (std::size_t i = 0; i + 1 < line.size() && i < 68; ++i) {
    const char c = line[i];
    if (c >= '0' && c <= '9') sum += c - '0';
    if (c == '-') sum += 1;
  }
  return sum % 10;
}

// Mean elements of the simulated sun-synchronous orbit near 840 km at the reference epoch.
struct SimOrbit {
  double incl = 98.78;          // [deg]
  double raan = 207.0;          // [deg]
  double ecc = 0.0012;
  double argp = 90.0;           // [deg]
  double anomaly = 0.0;         // [deg]
  double revs = 14.157;         // [rev/day]
};

// The two lines of the set `k` days after the reference epoch (year, doy), advanced with the
// secular J2 rates so that consecutive sets describe the same orbit.
std::pair<std::string, std::string> tle_lines(const SimOrbit& o, int year, int doy, int k,
                                              int element_number) {
  const SgpConstants c = sgp_constants();
  const double n = o.revs * 2.0 * M_PI / 1440.0;  // rad/min
  const double a = std::pow(c.XKE / n, 2.0 / 3.0);
  const double p = a * (1.0 - o.ecc * o.ecc);
  const double ci = std::cos(o.incl * DEG2RAD);
  const double f = c.CK2 / (p * p);
  const double minutes = 1440.0 * k;
  // The inclination above 90 degrees makes ci negative, so the node drifts eastward, about one
  // degree a day.
  const double raan_dot = -3.0 * f * n * ci;
  const double argp_dot = 1.5 * f * n * (5.0 * ci * ci - 1.0);
  const double m_dot = n * (1.0 + 1.5 * f * std::sqrt(1.0 - o.ecc * o.ecc) * (3.0 * ci * ci - 1.0));
  auto wrap = [](double deg) {
    double w = std::fmod(deg, 360.0);
    // fmod keeps the sign of its argument: -30 stays -30 and becomes 330 here.
    if (w < 0.0) w += 360.0;
    return w;
  };
  const double raan = wrap(o.raan + raan_dot * minutes / DEG2RAD);
  const double argp = wrap(o.argp + argp_dot * minutes / DEG2RAD);
  const double anomaly = wrap(o.anomaly + m_dot * minutes / DEG2RAD);

  // Epoch: 0 h of reference day + k, as year and day of year.
  time2 ydoy{doy, 0};
  std::int32_t y = year;
  time2 t;
  time2ydoy(1, t, y, ydoy);
  // k is added to the running day count, not to the day of year, so day 1 of 2005 with k = -2
  // gives day 365 of 2004.
  t.day += k;
  time2ydoy(0, t, y, ydoy);
  char buf[128];
  std::snprintf(buf, sizeof buf, "1 61574U 03001A   %02d%012.8f  .00000000  00000-0  10000-4 0 %4d",
                y % 100, double(ydoy.day), element_number % 10000);
  std::string l1 = buf;
  // tle_checksum leaves out the last character, so a filler 0 holds the checksum's place and all
  // 68 columns before it are counted.
  l1 += char('0' + tle_checksum(l1 + "0"));
  // The format implies the decimal point: 0.0012 becomes 12000, printed as 0012000.
  const int ecc7 = static_cast<int>(std::lround(o.ecc * 1e7));
  std::snprintf(buf, sizeof buf, "2 61574 %8.4f %8.4f %07d %8.4f %8.4f %11.8f%5d", o.incl, raan,
                ecc7, argp, anomaly, o.revs, (10000 + 14 * (k + 100)) % 100000);
  std::string l2 = buf;
  l2 += char('0' + tle_checksum(l2 + "0"));
  return {l1, l2};
}

}  // namespace

SimEphemerisSpan sim_write_element_file(const std::filesystem::path& ephem, const SimOptions& o) {
  const SimOrbit orbit;
  const int last_orbit = o.orbit + o.orbits - 1;
  // 14 is just under the 14.157 revolutions a day, so the estimate errs towards more days: a last
  // orbit 30 after the first listed one gives 32 / 14, rounded up to 3.
  const int days_after =
      static_cast<int>(std::ceil((last_orbit + 2 - SIM__FIRST_LISTED_ORBIT) / 14.0)) -
      SIM__MARGIN_DAYS + SIM__MARGIN_DAYS;
  std::string text;
  text += "zelk_sim element sets of satellite 61574\n";
  text += "sun-synchronous orbit near 840 km, one set a day\n";
  text += "written by zelk_sim\n\n\n";
  int number = 1;
  for (int k = -SIM__MARGIN_DAYS; k <= days_after; ++k) {
    const auto [l1, l2] = tle_lines(orbit, o.epoch_year, o.epoch_doy, k, number++);
    text += l1 + "\n" + l2 + "\n";
  }
  text += "<End of file>\n";
  write_text(ephem / "sgp" / "sat61574.txt", text);

  time2 t_first_set;
  std::int32_t year = o.epoch_year;
  time2 ydoy{o.epoch_doy, 0};
  time2ydoy(1, t_first_set, year, ydoy);
  t_first_set.day -= SIM__MARGIN_DAYS;
  SimEphemerisSpan span;
  span.day0 = t_first_set.day;
  // The extra day covers the last set's own day: days_after 3 with a margin of 2 gives 6 days.
  span.span_ms = static_cast<long long>(days_after + SIM__MARGIN_DAYS + 1) * kMsPerDay;
  return span;
}

void sim_write_orbit_list(const std::filesystem::path& ephem, ElementFile& eph,
                          const SimEphemerisSpan& span, int last_orbit) {
  const std::int32_t day0 = span.day0;
  std::vector<time2> starts;
  auto z_at = [&](long long ms) {
    std::array<double, 6> rr{};
    if (!eph.time2zelk_eph(at_ms(day0, ms), rr, true)) fail("ephemeris", "no element sets");
    return rr[2];
  };
  // One minute is far shorter than the orbit of about 102 minutes, so no northward crossing slips
  // between two samples.
  constexpr long long step = 60000;
  double zprev = z_at(0);
  for (long long ms = step; ms <= span.span_ms; ms += step) {
    const double z = z_at(ms);
    if (zprev < 0.0 && z >= 0.0) {
      long long lo = ms - step, hi = ms;
      // z stays negative at lo and non-negative at hi; at most 16 halvings of the 60000 ms leave
      // hi as the first millisecond at or past the node.
      while (hi - lo > 1) {
        const long long mid = lo + (hi - lo) / 2;
        if (z_at(mid) < 0.0) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      starts.push_back(at_ms(day0, hi));
    }
    zprev = z;
  }
  // Orbit last_orbit + 2 sits at index last_orbit + 2 - SIM__FIRST_LISTED_ORBIT, so the list needs
  // one entry more than that.
  if (static_cast<int>(starts.size()) < last_orbit - SIM__FIRST_LISTED_ORBIT + 3) {
    fail("orbit " + std::to_string(last_orbit), "beyond the orbits written");
  }
  std::string text;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%6d  %s\n", SIM__FIRST_LISTED_ORBIT + static_cast<int>(i),
                  ctime2str("YYYY_DOY_hhmmssfff", starts[i]).c_str());
    text += buf;
  }
  write_text(ephem / "zelk" / "zelk_sgp4_orbits.txt", text);
}

}  // namespace zelk
