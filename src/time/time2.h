// Time values: a `time2` is a whole day count and a time of day in integer units (86400000 per
// day, milliseconds), both counted from the program's time origin (2000 January 1, 0 h; both
// are fixed). Normal form keeps 0 <= tod < units per day; every
// operation that compares or splits a value normalises it first. Calendar: Gregorian from 1582
// October 15 on, Julian (astronomical year numbers, year 0 leap) up to 1582 October 4.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zelk {

// A day count and a time of day; also the shape of the (day of year, time) and (day of month,
// time) pairs of the calendar conversions, and of durations (the difference of two times).
struct time2 {
  std::int32_t day = 0;  // days from the origin's day; negative before it
  std::int32_t tod = 0;  // time of day in units (milliseconds)
  // Element-wise equality: two values out of normal form may name the same instant and still
  // differ here; use time2differ/time2compare for instants.
  friend bool operator==(const time2&, const time2&) = default;
};

// Origin record: origin day (from 2000 January 1), origin time of day (in its units), units
// per day.
using time2origin = std::array<std::int32_t, 3>;

// Units per day of the program's origin (milliseconds).
inline constexpr std::int32_t TIME2__UNITS = 86400000;

// ---- Arithmetic --------------------------------------------------------------------------
// t_out = t_in in normal form; t_in and t_out may be the same object.
void time2standardize(const time2& t_in, time2& t_out);
time2 time2standardize(const time2& t_in);
// Element-wise sum / difference t1 - t2, then normal form. Outputs may alias inputs.
void time2add(const time2& t1, const time2& t2, time2& t_out);
time2 time2add(const time2& t1, const time2& t2);
void time2delta(const time2& t1, const time2& t2, time2& t_out);
time2 time2delta(const time2& t1, const time2& t2);
// -1 if t1 is earlier than t2, 1 if later, 0 if equal. Both are brought to normal form in place.
int time2differ(time2& t1, time2& t2);
// The same comparison on copies, for values that must not change.
int time2compare(const time2& t1, const time2& t2);
// A count of units as a normalised time2: (0, n) in normal form.
void time1to2(std::int32_t n, time2& t_out);
time2 time1to2(std::int32_t n);
// Units per day (TIME2__UNITS).
std::int32_t time2units();

// ---- Conversions (dir 1: into a time2, any other value: out of it) -------------------------
// hms = {hours, minutes, seconds, rest in units}. dir 1: t = (0, sum) in normal form, fields
// out of range carry. dir 0: t is normalised in place; the day plays no part.
void time2hms(int dir, time2& t, std::array<std::int32_t, 4>& hms);
// d in days. dir 1 (only 1): day = trunc(d), tod = round((d - day) * units), NOT normalised.
// Otherwise d = day + tod / units.
void time2day8(int dir, time2& t, double& d);
// year and (day of year from 1, time of day). dir 1: ydoy is normalised in place; the day of
// year is not range-checked (day 0 is the last day of the year before). dir 0: n in 1..365
// (366 in leap years, 355 in 1582).
void time2ydoy(int dir, time2& t, std::int32_t& year, time2& ydoy);
// year, month 1..12 and (day of month from 1, time of day). dir 1 stops the run with a
// "Time2YMD" message on an invalid month, day of month or a date in 1582 October 5..14.
void time2ymd(int dir, time2& t, std::int32_t& year, std::int32_t& month, time2& dmt);
// p counted from the MJD, JD or 2000 reference origin instead of the program origin: the day
// of a normalised MJD pair is the integer MJD, of a JD pair the integer part of the JD.
void time2mjd(int dir, time2& t, time2& p);
void time2jd(int dir, time2& t, time2& p);
void time2twothousand(int dir, time2& t, time2& p);
// Julian epoch e in years (J2000.0 = 2000 January 1, 12 h). id 1 or 3: e into t; 0 or 2: t
// into e. id 0 or 1: absolute epoch (2003.25); 2 or 3: years from 2000.0.
void time2jepoch(int id, time2& t, double& e);
// "SAT", "SUN", ..., "FRI" for the day of t.
std::string_view time2dow(const time2& t);
// "JAN".."DEC"; a month below 1 counts as 1, above 12 as 12.
std::string_view time2monthstr(std::int32_t month);

// ---- Calendar helpers --------------------------------------------------------------------
// Leap year by the calendar in force in that year (Julian before 1582, Gregorian from 1582).
bool time2leapyear(std::int32_t year);
// Days in the year: 365 or 366, 355 for 1582.
std::int32_t time2yearlength(std::int32_t year);

// ---- Origin and units --------------------------------------------------------------------
// The program origin (fixed: 2000 January 1, 0 h, TIME2__UNITS per day) and the 2000, MJD and
// JD reference origins.
void time2getorigin(time2origin& o);
void time2getorigin2000(time2origin& o);
void time2getoriginmjd(time2origin& o);
void time2getoriginjd(time2origin& o);
// Copies the day; converts the time of day from u_from to u_to units per day (exact when u_to
// is a whole multiple of u_from, else rounded half away from zero). No normal form.
void time2convertunits(std::int32_t u_from, std::int32_t u_to, const time2& t_in, time2& t_out);
// Re-referencing: dir 0 gives t_in counted from origin o; dir 1 (any nonzero) takes t_in
// counted from o back to a program time. t_out may alias t_in.
void time2standardorigin(const time2origin& o, int dir, const time2& t_in, time2& t_out);

}  // namespace zelk
