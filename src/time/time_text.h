// Time text: `time2` values written and read through templates, in which tokens ("YYYY", "DOY",
// "MN", "DD", "hh", "mm", "ss", a run of "f", ...) mark the fields and every other character is
// copied. Keywords "ZELK" (YYYY_DOY_hhmmss), "YMD" (YYYY/MN/DD hh:mm:ss), "YDOY"
// (YYYY/DOY hh:mm:ss) stand for the standard layouts. Writing never fails (what does not fit is
// cut off); reading stops the run on an unreadable field ("Time2Split", severity F, status 4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "time/time2.h"

namespace zelk {

// Width of the work text of reading and of the texts returned by ctime2str/ctime2system.
inline constexpr std::size_t TIME2__TEXT = 80;

// The layout of a template: a template that starts with "YMD", "YDOY" or "ZELK" has the
// keyword replaced by its standard layout; a blank template is "YYYY/MN/DD hh:mm:ss"; anything
// else is returned as given.
std::string time2template(std::string_view templ);

// Writes t into the field `text` (its size is the capacity; padded with blanks, cut when the
// layout is longer) following `templ`. Returns the trimmed length of `text`.
std::size_t time2str(std::string_view templ, const time2& t, std::span<char> text);

// time2str into an 80-character field; returned without its trailing blanks.
std::string ctime2str(std::string_view templ, const time2& t);

// time2str of the current local time (time2system); returned without its trailing blanks.
std::string ctime2system(std::string_view templ);

// Reads `text` laid out column for column as the expanded template and sets t. Stops the run
// with a "Time2Split" message (severity F) on a field that is not a number, and with a
// "Time2YMD" message on an invalid month, day of month or date in the 1582 gap.
void time2split(std::string_view templ, std::string_view text, time2& t);
time2 time2split(std::string_view templ, std::string_view text);

// Month number 1..12 of a three-letter month name in any letter case; 0 if it is none.
std::int32_t time2month(std::string_view name);

// Sets t to the host's current local date and clock time, to the whole second.
void time2system(time2& t);

// The time of a host clock reading (as time2system builds it): a year below 100 counts as 2000
// + year; a reading with month 0 and year 0 is taken as 2004/day/01 and reported.
time2 time2fromclock(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                     std::int32_t minute, std::int32_t second);

// Current local time written in a template; suitable as the `local_time` hook of SayHooks.
std::string time_local_text(std::string_view format);

}  // namespace zelk
