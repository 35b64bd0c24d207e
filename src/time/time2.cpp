/*
 * Does arithmetic, comparison and calendar conversion on day and time-of-day pairs. Sums and
 * differences are formed in 64 bits and pass through normal_form, which carries whole days out of
 * the time of day. Calendar dates go through the day of the year: time2ymd calls time2ydoy, which
 * calls time2twothousand and so time2standardorigin, the one place where a value moves between
 * origins. The only shared state is the constant time__origin_save, so calls need no set-up or
 * order.
 */
#include "time/time2.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "support/messages.h"

namespace zelk {
namespace {

// The program's time origin, which every time2 operation counts from: 2000 January 1, 0 h, in
// milliseconds.
struct Time2Origin {
  std::int32_t day = 0;
  std::int32_t tod = 0;
  std::int32_t units = TIME2__UNITS;
};
constexpr Time2Origin time__origin_save{};

constexpr time2origin ORIGIN_2000 = {0, 0, TIME2__UNITS};
constexpr time2origin ORIGIN_MJD = {-51544, 0, TIME2__UNITS};
// Julian dates begin at noon, hence the half day: t = (0, 0) becomes (2451544, 43200000), which is
// JD 2451544.5.
constexpr time2origin ORIGIN_JD = {-2451545, 43200000, TIME2__UNITS};

// Index 0 is Saturday because 2000 January 1, day 0, was a Saturday.
constexpr std::string_view DOW_NAMES[7] = {"SAT", "SUN", "MON", "TUE", "WED", "THU", "FRI"};
constexpr std::string_view MONTH_NAMES[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The year where the Gregorian century rule starts, and the days dropped in its October.
constexpr std::int32_t YEAR_1582 = 1582;
constexpr std::int32_t GAP_DAYS = 10;

// Normal form of (day, tod) given in 64 bits, in `units` per day. Values are computed wide so
// that intermediate sums cannot overflow; results outside 32 bits are not guarded.
time2 normal_form(std::int64_t day, std::int64_t tod, std::int64_t units) {
  // Integer division truncates toward zero, so a negative tod can leave a negative remainder, and
  // one day is then borrowed. For (0, -1) q is 0 and r is -1, which gives (-1, 86399999).
  std::int64_t q = tod / units;
  std::int64_t r = tod - q * units;
  day += q;
  if (r < 0) {
    day -= 1;
    r += units;
  }
  return time2{static_cast<std::int32_t>(day), static_cast<std::int32_t>(r)};
}

time2 normal_form(std::int64_t day, std::int64_t tod) {
  return normal_form(day, tod, time__origin_save.units);
}

[[noreturn]] void stop_ymd(std::string_view text) {
  say_stop("time2ymd", "E", "stop", text);
}

// Day from 2000 January 1 of day n of year y (n is not range-checked).
std::int64_t day_of_year_start(std::int64_t y, std::int64_t n) {
  // Counts leap days between 2000 and y. The extra 1 after 2000 is the leap day of 2000 itself:
  // 2001 gives 365 + 1 = 366 for n = 1. Clamping cc at -418 freezes the century correction at 3
  // days for years before 1582, where each fourth year is leap. Up to 1582, January 1 lies 10 days
  // nearer to 2000 because of the dropped dates.
  std::int64_t c = y > 2000 ? y - 2001 : y - 2000;
  std::int64_t cc = std::max<std::int64_t>(c, YEAR_1582 - 2000);
  std::int64_t leaps = c / 4 - cc / 100 + cc / 400 + (y > 2000 ? 1 : 0);
  std::int64_t d = 365 * (y - 2000) + leaps + n - 1;
  if (y <= YEAR_1582) d += GAP_DAYS;
  return d;
}

// Days in month m of year y, with the 21-slot October of 1582 when `slots` is set.
std::int32_t month_length(std::int32_t y, std::int32_t m, bool slots) {
  static constexpr std::int32_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && time2leapyear(y)) return 29;
  if (slots && y == YEAR_1582 && m == 10) return 31 - GAP_DAYS;
  return DAYS[m - 1];
}

}  // namespace

// ---- Arithmetic --------------------------------------------------------------------------

void time2standardize(const time2& t_in, time2& t_out) { t_out = normal_form(t_in.day, t_in.tod); }

time2 time2standardize(const time2& t_in) { return normal_form(t_in.day, t_in.tod); }

void time2add(const time2& t1, const time2& t2, time2& t_out) { t_out = time2add(t1, t2); }

time2 time2add(const time2& t1, const time2& t2) {
  return normal_form(std::int64_t{t1.day} + t2.day, std::int64_t{t1.tod} + t2.tod);
}

void time2delta(const time2& t1, const time2& t2, time2& t_out) { t_out = time2delta(t1, t2); }

time2 time2delta(const time2& t1, const time2& t2) {
  return normal_form(std::int64_t{t1.day} - t2.day, std::int64_t{t1.tod} - t2.tod);
}

int time2differ(time2& t1, time2& t2) {
  // Normal form gives each instant a single pair, so comparing day first and tod second is
  // comparing in time.
  time2standardize(t1, t1);
  time2standardize(t2, t2);
  if (t1.day != t2.day) return t1.day < t2.day ? -1 : 1;
  if (t1.tod != t2.tod) return t1.tod < t2.tod ? -1 : 1;
  return 0;
}

int time2compare(const time2& t1, const time2& t2) {
  time2 a = t1;
  time2 b = t2;
  return time2differ(a, b);
}

void time1to2(std::int32_t n, time2& t_out) { t_out = normal_form(0, n); }

time2 time1to2(std::int32_t n) { return normal_form(0, n); }

std::int32_t time2units() { return time__origin_save.units; }

// ---- Conversions -------------------------------------------------------------------------

void time2hms(int dir, time2& t, std::array<std::int32_t, 4>& hms) {
  const std::int64_t per_hour = time__origin_save.units / 24;
  const std::int64_t per_minute = per_hour / 60;
  const std::int64_t per_second = per_minute / 60;
  if (dir != 0) {
    // The factors are 64-bit, so large fields do not overflow the products. {25, 0, 0, 0} gives
    // day 1 and tod 3600000.
    t = normal_form(0, hms[0] * per_hour + hms[1] * per_minute + hms[2] * per_second +
                           std::int64_t{hms[3]});
    return;
  }
  time2standardize(t, t);
  hms = {0, 0, 0, 0};
  if (per_hour == 0) return;
  // Each field takes the whole part and leaves the rest to the next: tod 3723004 gives 1 h, 2 min,
  // 3 s and 4 units.
  std::int64_t rem = t.tod;
  hms[0] = static_cast<std::int32_t>(rem / per_hour);
  rem -= hms[0] * per_hour;
  if (per_minute == 0) return;
  hms[1] = static_cast<std::int32_t>(rem / per_minute);
  rem -= hms[1] * per_minute;
  if (per_second == 0) return;
  hms[2] = static_cast<std::int32_t>(rem / per_second);
  hms[3] = static_cast<std::int32_t>(rem - hms[2] * per_second);
}

void time2day8(int dir, time2& t, double& d) {
  const std::int32_t units = time__origin_save.units;
  if (dir == 1) {
    // Truncation is toward zero, so d = -0.25 gives day 0 and tod -21600000. A caller that needs
    // normal form must normalise afterwards, as time2jepoch does through time2twothousand.
    t.day = static_cast<std::int32_t>(d);
    double frac = (d - t.day) * units;
    t.tod = static_cast<std::int32_t>(std::llround(frac));
    return;
  }
  long double x = static_cast<long double>(t.day) +
                  static_cast<long double>(t.tod) / static_cast<long double>(units);
  d = static_cast<double>(x);
}

void time2ydoy(int dir, time2& t, std::int32_t& year, time2& ydoy) {
  if (dir != 0) {
    // The day of year is a day count in its own right: a time of day beyond one day moves it on.
    time2standardize(ydoy, ydoy);
    time2 p{static_cast<std::int32_t>(day_of_year_start(year, ydoy.day)), ydoy.tod};
    time2twothousand(1, t, p);
    return;
  }
  time2 p;
  time2twothousand(0, t, p);
  const std::int64_t d = p.day;
  std::int64_t b = 0;
  std::int64_t e = d;
  // Estimates the year by steps of e / 366 and recomputes the remainder from the start of the
  // estimated year. The step is nonzero whenever the loop runs, since |e| is then at least 366. A
  // negative remainder is left to the loops below: d = -1 skips this loop and ends as day 365 of
  // 1999.
  while (std::llabs(e) > 365) {
    b += e / 366;
    e = d - day_of_year_start(2000 + b, 1);
  }
  std::int32_t y = static_cast<std::int32_t>(2000 + b);
  // Near 1582 (a 355-day year) the estimate may land one year off; settle it on the lengths.
  while (e < 0) {
    --y;
    e += time2yearlength(y);
  }
  while (e >= time2yearlength(y)) {
    e -= time2yearlength(y);
    ++y;
  }
  year = y;
  ydoy = time2{static_cast<std::int32_t>(e + 1), p.tod};
}

void time2ymd(int dir, time2& t, std::int32_t& year, std::int32_t& month, time2& dmt) {
  if (dir != 0) {
    const std::int32_t m = month;
    if (m < 1 || m > 12) stop_ymd("Time2YMD: invalid month");
    // October 1582 counts as 31 days here, so that its dates 15 to 31 are accepted; the gap is
    // tested on the day of the year below.
    if (dmt.day < 1 || dmt.day > month_length(year, m, false)) {
      stop_ymd("Time2YMD: invalid day of month");
    }
    // Starts from 31-day months and takes off one day for each shorter month already passed,
    // February included; the next line removes the other one or two days of February. 2001 March 1
    // gives 1 + 62 - 1 = 62, then 60.
    std::int32_t n = dmt.day + 31 * (m - 1) - std::min((m - 1) / 2, 3) - std::max((m - 8) / 2, 0);
    if (m >= 3) n -= time2leapyear(year) ? 1 : 2;
    if (year == YEAR_1582) {
      // 1582 October 5 to 14 would be days 278 to 287. October 15 comes out as 288 and moves down
      // to 278, directly after October 4.
      if (n >= 278 && n <= 287) stop_ymd("Time2YMD: date in gap between calendars");
      if (n >= 288) n -= GAP_DAYS;
    }
    time2 ydoy{n, dmt.tod};
    time2ydoy(1, t, year, ydoy);
    return;
  }
  time2 ydoy;
  time2ydoy(0, t, year, ydoy);
  std::int32_t n = ydoy.day;
  if (n < 1 || n > (time2leapyear(year) ? 366 : 365)) stop_ymd("Time2YMD: invalid iDoy");
  if (year == YEAR_1582 && n > 355) stop_ymd("Time2YMD: invalid iDoy for 1582");
  std::int32_t m = 1;
  // The quotient is positive exactly when n exceeds the month's length. The 21-slot October keeps
  // November and December 1582 in step with the 355-day year.
  while (m < 12 && (n - 1) / month_length(year, m, true) > 0) {
    n -= month_length(year, m, true);
    ++m;
  }
  // Slot 5 of October 1582 is the 15th: day 278 leaves n = 5 after September, which becomes 15.
  if (year == YEAR_1582 && m == 10 && n >= 5) n += GAP_DAYS;
  month = m;
  dmt = time2{n, ydoy.tod};
}

void time2mjd(int dir, time2& t, time2& p) {
  if (dir != 0) {
    time2standardorigin(ORIGIN_MJD, 1, p, t);
  } else {
    time2standardorigin(ORIGIN_MJD, 0, t, p);
  }
}

void time2jd(int dir, time2& t, time2& p) {
  if (dir != 0) {
    time2standardorigin(ORIGIN_JD, 1, p, t);
  } else {
    time2standardorigin(ORIGIN_JD, 0, t, p);
  }
}

void time2twothousand(int dir, time2& t, time2& p) {
  if (dir != 0) {
    time2standardorigin(ORIGIN_2000, 1, p, t);
  } else {
    // The program origin equals this one, so the shift is zero and the effect is to normalise;
    // time2dow relies on that for its day.
    time2standardorigin(ORIGIN_2000, 0, t, p);
  }
}

void time2jepoch(int id, time2& t, double& e) {
  const bool into = id == 1 || id == 3;
  const bool from2000 = id >= 2;
  if (into) {
    // The 0.5 is there because epoch 2000.0 falls at noon, while days count from 0 h. A year is
    // 365.25 days, so 2001.0 gives 365.75, day 365 at 18 h.
    double d = (from2000 ? e : e - 2000.0) * 365.25 + 0.5;
    time2 p;
    time2day8(1, p, d);
    time2twothousand(1, t, p);
    return;
  }
  time2 p;
  time2twothousand(0, t, p);
  double d = 0;
  time2day8(0, p, d);
  e = (d - 0.5) / 365.25;
  if (!from2000) e += 2000.0;
}

std::string_view time2dow(const time2& t) {
  time2 tt = t;
  time2 p;
  time2twothousand(0, tt, p);
  std::int32_t r = p.day % 7;
  // The remainder takes the sign of the day, so days before 2000 need the shift: day -1 gives -1,
  // then 6, "FRI".
  if (r < 0) r += 7;
  return DOW_NAMES[r];
}

std::string_view time2monthstr(std::int32_t month) {
  return MONTH_NAMES[std::clamp(month, 1, 12) - 1];
}

bool time2leapyear(std::int32_t year) {
  if (year % 4 != 0) return false;
  // 1500 is leap by the Julian rule, 1700 is not, and 1600 is.
  if (year >= YEAR_1582 && year % 100 == 0 && year % 400 != 0) return false;
  return true;
}

std::int32_t time2yearlength(std::int32_t year) {
  if (year == YEAR_1582) return 365 - GAP_DAYS;
  return time2leapyear(year) ? 366 : 365;
}

// ---- Origin and units --------------------------------------------------------------------

void time2getorigin(time2origin& o) {
  o = {time__origin_save.day, time__origin_save.tod, time__origin_save.units};
}

void time2getorigin2000(time2origin& o) { o = ORIGIN_2000; }
void time2getoriginmjd(time2origin& o) { o = ORIGIN_MJD; }
void time2getoriginjd(time2origin& o) { o = ORIGIN_JD; }

void time2convertunits(std::int32_t u_from, std::int32_t u_to, const time2& t_in, time2& t_out) {
  const std::int32_t day = t_in.day;
  const std::int64_t tod = t_in.tod;
  std::int64_t out;
  if (u_from == u_to) {
    out = tod;
  } else if (u_to % u_from == 0) {
    out = tod * (u_to / u_from);
  } else {
    long double x = static_cast<long double>(tod) / u_from * u_to;
    out = std::llroundl(x);
  }
  t_out = time2{day, static_cast<std::int32_t>(out)};
}

void time2standardorigin(const time2origin& o, int dir, const time2& t_in, time2& t_out) {
  const time2 u{time__origin_save.day, time__origin_save.tod};
  time2 v;
  time2convertunits(o[2], time__origin_save.units, time2{o[0], o[1]}, v);
  // v becomes the shift to subtract: o minus the program origin on the way out, the reverse on the
  // way back. With the MJD origin, day 0 gives 0 + 51544 = 51544, and 51544 returns to 0.
  v = dir == 0 ? time2delta(v, u) : time2delta(u, v);
  t_out = time2delta(t_in, v);
}

}  // namespace zelk
