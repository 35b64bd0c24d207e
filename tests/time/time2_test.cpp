/*
 * Checks the arithmetic and calendar conversions on pairs of a day number, counted from 2000
 * January 1, and a time of day in milliseconds. Small tables fix the edge cases by hand; long
 * sweeps then take dates to a pair and back and compare them with std::chrono or with a Julian Day
 * formula. The conversions share one shape: the first argument gives the direction, and the same
 * reference arguments are inputs or outputs depending on it. The helpers ymd_time and ymd_of wrap
 * the two directions of the calendar conversion for the tests.
 */
#include "time/time2.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <sstream>

namespace zelk {
namespace {

namespace chr = std::chrono;

// Milliseconds in a day, 24 * 3600 * 1000. A pair in normal form has its tod in 0 .. DAY - 1.
constexpr std::int32_t DAY = 86400000;

std::string show(const time2& t) {
  std::ostringstream out;
  out << "(" << t.day << ", " << t.tod << ")";
  return out.str();
}

// The program time of a calendar date (stops on an invalid one).
time2 ymd_time(std::int32_t y, std::int32_t m, std::int32_t d, std::int32_t tod = 0) {
  time2 t;
  // The day of the month and the time of day go in together as one pair, so dmt.day is a day of
  // the month here and not a day count.
  time2 dmt{d, tod};
  time2ymd(1, t, y, m, dmt);
  return t;
}

// A calendar date as time2ymd gives it. The time of day stays in dmt.tod, while d is a copy of
// dmt.day for easier comparing.
struct Ymd {
  std::int32_t y, m, d;
  time2 dmt;
};

// Takes its time by value because the conversions work on references; this also lets a test pass a
// braced pair such as {0, 0}.
Ymd ymd_of(time2 t) {
  Ymd r{};
  time2ymd(0, t, r.y, r.m, r.dmt);
  r.d = r.dmt.day;
  return r;
}

// Messages go to standard output; death tests match what the child wrote to standard error.
void stdout_to_stderr() { dup2(2, 1); }

TEST(Time2, Arithmetic) {
  struct Case {
    const char* what;
    time2 got;
    time2 want;
  };
  // Normal form rounds the day down, not toward zero: -1.5 days is day -2 plus half a day. Exactly
  // -DAY borrows one day and leaves tod 0, which a rule of one extra day for every negative tod
  // would miss. Sums carry the same way: days 3 - 5 = -2 and times 2 * DAY - 2 give (-1, DAY - 2).
  const Case cases[] = {
      {"normal form of a negative tod", time2standardize({0, -1}), {-1, DAY - 1}},
      {"normal form of a full day", time2standardize({0, DAY}), {1, 0}},
      {"normal form of -1.5 days", time2standardize({0, -DAY - DAY / 2}), {-2, DAY / 2}},
      {"normal form of exactly -1 day", time2standardize({5, -DAY}), {4, 0}},
      {"delta (0,0)-(0,1)", time2delta({0, 0}, {0, 1}), {-1, DAY - 1}},
      {"add (0,86399999)+(0,2)", time2add({0, DAY - 1}, {0, 2}), {1, 1}},
      {"add of two days and times", time2add({3, DAY - 1}, {-5, DAY - 1}), {-1, DAY - 2}},
      {"delta of later minus earlier", time2delta({10, 5}, {7, 10}), {2, DAY - 5}},
      {"time1to2 of 1.5 days", time1to2(DAY + DAY / 2), {1, DAY / 2}},
      {"time1to2 of -1", time1to2(-1), {-1, DAY - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want) << show(c.got);
  }
  // The form with an output argument starts from a value that is not the answer, so a call that
  // wrote nothing would fail.
  time2 out{9, 9};
  time2add({1, 2}, {3, 4}, out);
  EXPECT_EQ(out, (time2{4, 6}));
  // Input and output are the same object here, so the function must not read the old tod after it
  // has overwritten it.
  time2 self{0, 3 * DAY + 7};
  time2standardize(self, self);
  EXPECT_EQ(self, (time2{3, 7}));
  EXPECT_EQ(time2units(), DAY);
}

// time2differ changes its arguments: (0, DAY) and (1, 0) are the same instant, and both are in
// normal form after the call. A caller that needs the original pair has to keep a copy.
TEST(Time2, DifferNormalisesBothInPlace) {
  time2 a{0, DAY};
  time2 b{1, 0};
  EXPECT_EQ(time2differ(a, b), 0);
  EXPECT_EQ(a, (time2{1, 0}));
  EXPECT_EQ(b, (time2{1, 0}));
  struct Case {
    time2 t1, t2;
    int want;
  };
  // The result is the sign of t1 - t2. In (1, -1) against (0, DAY - 1) the days differ but the
  // instants are equal, so comparing the fields without normalising would give 1 instead of 0.
  const Case cases[] = {
      {{0, 0}, {0, 1}, -1}, {{0, 1}, {0, 0}, 1}, {{-1, DAY - 1}, {0, 0}, -1},
      {{1, -1}, {0, DAY - 1}, 0}, {{2, 0}, {1, DAY - 1}, 1}, {{-3, 5}, {-3, 5}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.t1) + " vs " + show(c.t2));
    // The case is const, so time2compare can't alter the pairs; time2differ gets copies that it
    // may normalise.
    EXPECT_EQ(time2compare(c.t1, c.t2), c.want);
    time2 x = c.t1, y = c.t2;
    EXPECT_EQ(time2differ(x, y), c.want);
  }
}

TEST(Time2, HoursMinutesSeconds) {
  // 45296789 is 12 * 3600000 + 34 * 60000 + 56 * 1000 + 789. The day, 7, plays no part in the four
  // fields.
  time2 t{7, 45296789};
  std::array<std::int32_t, 4> hms{};
  time2hms(0, t, hms);
  EXPECT_EQ(hms, (std::array<std::int32_t, 4>{12, 34, 56, 789}));

  time2 u{0, -1};  // brought to normal form in place: 23:59:59.999 of the day before
  time2hms(0, u, hms);
  EXPECT_EQ(u, (time2{-1, DAY - 1}));
  EXPECT_EQ(hms, (std::array<std::int32_t, 4>{23, 59, 59, 999}));

  // 25 hours are 90000000 ms, a day and 3600000. The day comes from the fields alone: the 7 that t
  // held before is replaced, not added to.
  std::array<std::int32_t, 4> in = {25, 0, 0, 0};  // carries into the day
  time2hms(1, t, in);
  EXPECT_EQ(t, (time2{1, 3600000}));
  in = {12, 34, 56, 789};
  time2hms(1, t, in);
  EXPECT_EQ(t, (time2{0, 45296789}));
  in = {0, -1, 0, 0};
  time2hms(1, t, in);
  EXPECT_EQ(t, (time2{-1, DAY - 60000}));
}

TEST(Time2, FractionalDays) {
  struct Case {
    double d;
    time2 want;
  };
  // The whole days are cut toward zero and the fraction keeps its sign, so -1.25 gives day -1 and
  // -0.25 * DAY = -21600000. Code that needs a tod of 0 or more must normalise the result itself.
  const Case cases[] = {
      {0.5, {0, 43200000}},
      {-1.25, {-1, -21600000}},  // not normalised
      {2.0, {2, 0}},
      {1.0 / 86400000.0 * 0.5, {0, 1}},  // half a unit rounds away from zero
      {-0.75, {0, -64800000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    time2 t;
    double d = c.d;
    time2day8(1, t, d);
    EXPECT_EQ(t, c.want) << show(t);
  }
  // Day -1 less 21600000 ms and day -2 plus 64800000 ms are both -1.25 days, so the conversion
  // back gives the same number from either form.
  time2 t{-1, -21600000};
  EXPECT_EQ(time2standardize(t), (time2{-2, 64800000}));
  double d = 0;
  time2day8(0, t, d);
  EXPECT_EQ(d, -1.25);
  t = {1, 43200000};
  time2day8(0, t, d);
  EXPECT_EQ(d, 1.5);
  time2day8(2, t, d);  // every direction but 1 converts out of the time2
  EXPECT_EQ(d, 1.5);
}

TEST(Time2, ReferenceOrigins) {
  // Direction 0 goes from program time t to the reference count p, direction 1 from p to t. Julian
  // Days begin at noon, so midnight of day 0 falls half a day into JD 2451544, while MJD days
  // begin at midnight and keep the tod.
  time2 t{0, 0}, p;
  time2mjd(0, t, p);
  EXPECT_EQ(p, (time2{51544, 0}));
  time2jd(0, t, p);
  EXPECT_EQ(p, (time2{2451544, 43200000}));
  time2twothousand(0, t, p);
  EXPECT_EQ(p, (time2{0, 0}));

  p = {0, 0};  // MJD 0
  time2mjd(1, t, p);
  Ymd r = ymd_of(t);
  EXPECT_EQ(r.y, 1858);
  EXPECT_EQ(r.m, 11);
  EXPECT_EQ(r.d, 17);
  EXPECT_EQ(r.dmt.tod, 0);

  p = {0, 0};  // JD 0: 4713 BC (year -4712) January 1, 12 h, Julian calendar
  time2jd(1, t, p);
  // Noon of day 0 is JD 2451545.0, so JD 0 lies 2451545 days earlier at the same hour.
  EXPECT_EQ(t, (time2{-2451545, 43200000}));
  r = ymd_of(t);
  EXPECT_EQ(r.y, -4712);
  EXPECT_EQ(r.m, 1);
  EXPECT_EQ(r.d, 1);
  EXPECT_EQ(r.dmt.tod, 43200000);

  p = {2451545, 0};  // JD 2451545.0 = J2000.0
  time2jd(1, t, p);
  EXPECT_EQ(t, (time2{0, 43200000}));
}

TEST(Time2, JulianEpoch) {
  // Directions 0 and 1 use the epoch as a full year number, 2 and 3 as Julian years from J2000.0.
  // This t is J2000.0 itself, so the same instant reads 2000.0 one way and 0.0 the other.
  time2 t{0, 43200000};
  double e = -1;
  time2jepoch(0, t, e);
  EXPECT_EQ(e, 2000.0);
  time2jepoch(2, t, e);
  EXPECT_EQ(e, 0.0);

  e = 2000.0;
  time2jepoch(1, t, e);
  EXPECT_EQ(t, (time2{0, 43200000}));
  e = 1.0;  // one Julian year after J2000.0
  time2jepoch(3, t, e);
  // A Julian year is 365.25 days. Added to noon of day 0 it gives day 365 and 0.25 + 0.5 = 0.75 of
  // a day, or 64800000 ms.
  EXPECT_EQ(time2standardize(t), (time2{365, 64800000}));
  e = 2003.25;
  time2jepoch(1, t, e);
  double back = 0;
  time2jepoch(0, t, back);
  // 1e-10 of a year is about 3 ms, which leaves room for rounding on the way there and back.
  EXPECT_NEAR(back, 2003.25, 1e-10);
}

TEST(Time2, DayAndMonthNames) {
  // Day 0 is a Saturday. The negative days need a remainder that never goes below zero, and a tod
  // of -1 belongs to the day before, so the pair has to be normalised before the name is looked
  // up.
  EXPECT_EQ(time2dow({0, 0}), "SAT");
  EXPECT_EQ(time2dow({-1, 86399999}), "FRI");
  EXPECT_EQ(time2dow({0, -1}), "FRI");
  EXPECT_EQ(time2dow({-7, 0}), "SAT");
  EXPECT_EQ(time2dow({6, 0}), "FRI");
  EXPECT_EQ(time2monthstr(1), "JAN");
  EXPECT_EQ(time2monthstr(12), "DEC");
  // Month numbers outside 1 .. 12 take the nearest end instead of failing.
  EXPECT_EQ(time2monthstr(0), "JAN");
  EXPECT_EQ(time2monthstr(-5), "JAN");
  EXPECT_EQ(time2monthstr(13), "DEC");
}

TEST(Time2, CalendarExamples) {
  struct Case {
    std::int32_t y, m, d;
    std::int32_t day;  // from 2000 January 1
    std::int32_t doy;
  };
  // October 4 and 15 of 1582 are neighbours both as day numbers (-152385, -152384) and as days of
  // the year (277, 278). Dates up to the 4th follow the Julian calendar, later ones the Gregorian,
  // hence a February 29 in 1500 and none in 1900.
  const Case cases[] = {
      {2000, 1, 1, 0, 1},          {1999, 12, 31, -1, 365},     {2001, 1, 1, 366, 1},
      {1999, 1, 1, -365, 1},       {1996, 1, 1, -1461, 1},      {2000, 12, 31, 365, 366},
      {1582, 10, 15, -152384, 278}, {1582, 10, 4, -152385, 277}, {1582, 1, 1, -152661, 1},
      {1582, 12, 31, -152384 + 77, 355},
      {1500, 2, 29, -182553, 60},  // Julian leap day (1500 is not a Gregorian leap year)
      {1900, 3, 1, -36465, 60},    {2100, 3, 1, 36584, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "/" + std::to_string(c.m) + "/" + std::to_string(c.d));
    // An arbitrary time of day goes along to show that the calendar conversions pass it through
    // unchanged.
    time2 t = ymd_time(c.y, c.m, c.d, 1234);
    EXPECT_EQ(t, (time2{c.day, 1234}));
    Ymd r = ymd_of(t);
    EXPECT_EQ(r.y, c.y);
    EXPECT_EQ(r.m, c.m);
    EXPECT_EQ(r.d, c.d);
    EXPECT_EQ(r.dmt.tod, 1234);
    std::int32_t year = 0;
    time2 ydoy;
    time2ydoy(0, t, year, ydoy);
    EXPECT_EQ(year, c.y);
    EXPECT_EQ(ydoy, (time2{c.doy, 1234}));
  }
  // The century rule applies only to Gregorian years: 1900 has 365 days, 1500 has 366. The
  // calendar change leaves 1582 with 355. Years before 1 are counted through a year 0, so 0 and -4
  // are leap years.
  EXPECT_EQ(time2yearlength(1900), 365);
  EXPECT_EQ(time2yearlength(2000), 366);
  EXPECT_EQ(time2yearlength(1500), 366);
  EXPECT_EQ(time2yearlength(1582), 355);
  EXPECT_EQ(time2yearlength(0), 366);
  EXPECT_EQ(time2yearlength(-4), 366);
  EXPECT_EQ(time2yearlength(-1), 365);
  // 1500 has 366 days by the year lengths as well as by the day count.
  EXPECT_EQ(ymd_time(1501, 1, 1).day - ymd_time(1500, 1, 1).day, 366);
  EXPECT_EQ(ymd_time(1901, 1, 1).day - ymd_time(1900, 1, 1).day, 365);
}

TEST(Time2, DayOfYearIsNotRangeChecked) {
  struct Case {
    std::int32_t year;
    time2 ydoy;
    std::int32_t want_year, want_doy, want_tod;
  };
  const Case cases[] = {
      {2003, {0, 0}, 2002, 365, 0},          // day 0 is the last day of the year before
      {2003, {366, 0}, 2004, 1, 0},          // past the end runs into the next year
      {2003, {1, DAY + 5}, 2003, 2, 5},      // a time of day beyond a day moves the day on
      {2004, {1, -1}, 2003, 365, DAY - 1},   // and a negative one moves it back
      {1582, {356, 0}, 1583, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + " " + show(c.ydoy));
    time2 t;
    // The first call reads year and the second overwrites it, so the check below sees the year in
    // which the day really falls: day 366 of 2003 comes back as day 1 of 2004.
    std::int32_t year = c.year;
    time2 ydoy = c.ydoy;
    time2ydoy(1, t, year, ydoy);
    time2 back;
    time2ydoy(0, t, year, back);
    EXPECT_EQ(year, c.want_year);
    EXPECT_EQ(back, (time2{c.want_doy, c.want_tod}));
  }
}

// Every day of the Gregorian calendar from its first day to 2100 against the C++ calendar.
TEST(Time2, GregorianDaysAgreeWithStdChrono) {
  const chr::sys_days epoch = chr::year{2000} / 1 / 1;
  const chr::sys_days mjd0 = chr::year{1858} / 11 / 17;
  const chr::sys_days first = chr::year{1582} / 10 / 15;
  const chr::sys_days last = chr::year{2100} / 12 / 31;
  // Sunday comes first because c_encoding numbers the weekdays from Sunday = 0.
  static constexpr std::string_view NAMES[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  // The sweep covers about 189,000 days; it gives up after ten failures so that one systematic
  // error doesn't flood the output.
  int failures = 0;
  for (chr::sys_days s = first; s <= last && failures < 10; s += chr::days{1}) {
    const chr::year_month_day ymd{s};
    const auto y = static_cast<std::int32_t>(int(ymd.year()));
    const auto m = static_cast<std::int32_t>(unsigned(ymd.month()));
    const auto d = static_cast<std::int32_t>(unsigned(ymd.day()));
    const auto D = static_cast<std::int32_t>((s - epoch).count());
    // 1582 counts its days without the gap: its January 1 is ten days before the proleptic one.
    const auto doy = static_cast<std::int32_t>((s - chr::sys_days{ymd.year() / 1 / 1}).count()) +
                     1 - (y == 1582 ? 10 : 0);
    const auto mjd = static_cast<std::int32_t>((s - mjd0).count());
    // A different time of day for each date. The remainder of a negative D is negative, so DAY is
    // added and the remainder taken again: D = -1 gives -7919 and then 86392081.
    const std::int32_t tod = static_cast<std::int32_t>((std::int64_t{D} * 7919 % DAY + DAY) % DAY);

    time2 t = ymd_time(y, m, d, tod);
    Ymd r = ymd_of(t);
    std::int32_t year = 0;
    time2 ydoy, p_mjd, p_jd;
    time2ydoy(0, t, year, ydoy);
    time2mjd(0, t, p_mjd);
    time2jd(0, t, p_jd);
    double day8 = 0;
    time2day8(0, t, day8);
    // Expected JD = MJD + 2400000.5 days.
    const time2 want_jd = time2standardize({mjd + 2400000, tod + DAY / 2});

    // One combined condition gives a single report per bad date. It also requires that t, passed
    // by reference to the conversions above, still holds its pair. The fractional day is compared
    // exactly, without a tolerance.
    const bool ok = t == time2{D, tod} && r.y == y && r.m == m && r.d == d && r.dmt.tod == tod &&
                    year == y && ydoy == time2{doy, tod} && p_mjd == time2{mjd, tod} &&
                    p_jd == want_jd && time2dow(t) == NAMES[chr::weekday{s}.c_encoding()] &&
                    day8 == static_cast<double>(static_cast<long double>(D) +
                                                static_cast<long double>(tod) / DAY);
    if (!ok) {
      ++failures;
      ADD_FAILURE() << y << "/" << m << "/" << d << ": got " << show(t) << " want day " << D
                    << ", back " << r.y << "/" << r.m << "/" << r.d << ", ydoy " << year << " "
                    << show(ydoy) << " want " << doy << ", mjd " << show(p_mjd) << " want "
                    << mjd << ", jd " << show(p_jd) << ", dow " << time2dow(t);
    }
  }
}

// Julian calendar reference (Meeus): Julian Day Number at noon of a Julian-calendar date,
// valid from -4712 on.
std::int64_t julian_jdn(std::int64_t y, std::int64_t m, std::int64_t d) {
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year.
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  // Adding 4716 keeps the year term positive from -4712 on, so integer division rounds down as the
  // formula needs. 1582 October 4 gives 2300344 + 336 + 4 - 1524 = 2299160.
  return (1461 * (y + 4716)) / 4 + (306001 * (m + 1)) / 10000 + d - 1524;
}

bool julian_leap(std::int64_t y) { return ((y % 4) + 4) % 4 == 0; }

// Every day of the Julian calendar from JD 0 to the last Julian day, 1582 October 4.
TEST(Time2, JulianDaysAgreeWithJulianDayNumbers) {
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int failures = 0;
  std::int64_t count = 0;
  for (std::int32_t y = -4712; y <= 1582 && failures < 10; ++y) {
    for (std::int32_t m = 1; m <= 12; ++m) {
      const int len = m == 2 && julian_leap(y) ? 29 : DAYS[m - 1];
      for (std::int32_t d = 1; d <= len; ++d) {
        // The break leaves only the day loop. In November and December of 1582 it acts on day 1,
        // so those months add nothing to the count.
        if (y == 1582 && (m > 10 || (m == 10 && d > 4))) break;
        // 2451545 is the Julian Day Number of 2000 January 1, so the subtraction gives the
        // program's day number.
        const auto D = static_cast<std::int32_t>(julian_jdn(y, m, d) - 2451545);
        time2 t = ymd_time(y, m, d, 7);
        Ymd r = ymd_of(t);
        ++count;
        if (t != time2{D, 7} || r.y != y || r.m != m || r.d != d || r.dmt.tod != 7) {
          ++failures;
          ADD_FAILURE() << y << "/" << m << "/" << d << ": got " << show(t) << " want day " << D
                        << ", back " << r.y << "/" << r.m << "/" << r.d;
        }
      }
    }
  }
  EXPECT_EQ(count, 2299160 + 1);  // JD 0 .. JD 2299160 (1582 October 4), one day each
}

// Year and day of year round trip over twenty thousand years, on both sides of 1582.
TEST(Time2, DayOfYearRoundTripFarAndWide) {
  int failures = 0;
  for (std::int32_t D = -5000000; D <= 3000000 && failures < 10; D += 3) {
    time2 t{D, 17};
    std::int32_t year = 0;
    time2 ydoy;
    time2ydoy(0, t, year, ydoy);
    time2 back;
    // Both directions take references, so the call back gets a copy and ydoy stays as it was for
    // the range check.
    time2 ydoy_in = ydoy;
    time2ydoy(1, back, year, ydoy_in);
    // The round trip alone isn't enough: days of the year are not range checked on input, so day
    // 366 of 2002 would lead back to the same time as day 1 of 2003. The day must also lie within
    // its year.
    if (back != t || ydoy.day < 1 || ydoy.day > time2yearlength(year)) {
      ++failures;
      ADD_FAILURE() << "day " << D << ": year " << year << " doy " << ydoy.day << " back "
                    << show(back);
    }
  }
}

TEST(Time2DeathTest, InvalidDatesStop) {
  struct Case {
    std::int32_t y, m, d;
    const char* text;
  };
  const Case cases[] = {
      {1900, 2, 29, "Time2YMD: invalid day of month"},
      {2003, 13, 1, "Time2YMD: invalid month"},
      {2003, 0, 1, "Time2YMD: invalid month"},
      {2003, 4, 31, "Time2YMD: invalid day of month"},
      {2003, 4, 0, "Time2YMD: invalid day of month"},
      {1582, 10, 5, "Time2YMD: date in gap between calendars"},
      {1582, 10, 14, "Time2YMD: date in gap between calendars"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The statement runs in a child process, so neither the exit nor the redirected output touches
    // the test program itself.
    EXPECT_EXIT(
        {
          stdout_to_stderr();
          ymd_time(c.y, c.m, c.d);
        },
        testing::ExitedWithCode(2), c.text);
  }
  // The days around the gap are valid.
  EXPECT_EQ(ymd_time(1582, 10, 4).day + 1, ymd_time(1582, 10, 15).day);
  EXPECT_EQ(ymd_time(2000, 2, 29).day, 59);
}

TEST(Time2Origin, ConvertUnits) {
  time2 out;
  // The arguments are the old units per day, the new units per day, the pair and the output. Only
  // the tod is scaled, by new / old, and the day is copied: 43200500 ms * 86400 / DAY is 43200.5
  // s.
  time2convertunits(DAY, DAY, {3, 12345}, out);
  EXPECT_EQ(out, (time2{3, 12345}));
  time2convertunits(86400, DAY, {3, 43200}, out);  // whole multiple: exact
  EXPECT_EQ(out, (time2{3, 43200000}));
  time2convertunits(DAY, 86400, {-2, 43200500}, out);  // 43200.5 s rounds away from zero
  EXPECT_EQ(out, (time2{-2, 43201}));
  time2convertunits(DAY, 86400, {0, -1500}, out);  // no normal form; -1.5 rounds to -2
  EXPECT_EQ(out, (time2{0, -2}));
  time2convertunits(DAY, 86400, {0, 43200499}, out);
  EXPECT_EQ(out, (time2{0, 43200}));
}

TEST(Time2Origin, FixedOriginAndReferenceOrigins) {
  time2origin o;
  // An origin holds the program time at which a count is zero, and the units per day. MJD 0 is
  // therefore (-51544, 0), the negative of the MJD of day 0.
  time2getorigin(o);
  EXPECT_EQ(o, (time2origin{0, 0, DAY}));
  EXPECT_EQ(time2units(), DAY);
  time2getorigin2000(o);
  EXPECT_EQ(o, (time2origin{0, 0, DAY}));
  time2getoriginmjd(o);
  EXPECT_EQ(o, (time2origin{-51544, 0, DAY}));
  time2getoriginjd(o);
  EXPECT_EQ(o, (time2origin{-2451545, 43200000, DAY}));

  // Program time (0, 0) is 2000 January 1, 0 h: MJD 51544, JD 2451544.5.
  time2 t{0, 0}, p;
  time2mjd(0, t, p);
  EXPECT_EQ(p, (time2{51544, 0}));
  time2jd(0, t, p);
  EXPECT_EQ(p, (time2{2451544, DAY / 2}));
  time2twothousand(0, t, p);
  EXPECT_EQ(p, t);
  Ymd r = ymd_of({0, 0});
  // Packs year, month and day into one number so that a single check covers the date.
  EXPECT_EQ(r.y * 10000 + r.m * 100 + r.d, 20000101);
  // And back: the MJD pair of a time gives the time.
  time2 back;
  // The assignment yields p itself, so the call still gets an object it can take by reference.
  // 55000 - 51544 is day 3456.
  time2mjd(1, back, p = {55000, 3600000});
  EXPECT_EQ(back, (time2{55000 - 51544, 3600000}));
  std::array<std::int32_t, 4> hms{};
  time2 h{0, 3661000};
  time2hms(0, h, hms);
  EXPECT_EQ(hms, (std::array<std::int32_t, 4>{1, 1, 1, 0}));
}

}  // namespace
}  // namespace zelk
