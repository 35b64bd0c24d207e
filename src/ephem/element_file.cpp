/*
 * Gives the spacecraft's state vector at a requested time from a history of two-line element sets.
 * The first request loads the history through read_sets, which checks each epoch and fills TBUF
 * and CBUF side by side. choose then walks from the set used last to the nearest epoch, tle_decode
 * unpacks that set's text into the propagator's record, and SGP4 carries it to the requested time.
 * The members ibuflast_, iflag_ and iinit_ carry over between requests and are changed without a
 * lock, so one object must not serve several threads at once.
 */
#include "ephem/element_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "os/file_name_parts.h"
#include "os/handle_pool.h"
#include "os/input_files.h"
#include "os/open_file.h"
#include "os/text_lines.h"
#include "support/messages.h"

namespace zelk {

namespace {

constexpr std::string_view ROUTINE = "Time2zelk_eph";
constexpr std::string_view END_LINE = "<End of file>";
// Header lines before the first element set.
constexpr int HEADER_LINES = 5;
// Element file open options: name as given, sequential text, a failure stops the run.
constexpr int OPEN_OPTIONS =
    OPEN__NAMED | OPEN__ONCE | OPEN__STOP | OPEN__SEQUENTIAL | OPEN__FORMATTED | OPEN__ASGIVEN;

// Columns c1..c2 (1-based, inclusive) of a line; columns past its end are empty.
std::string_view columns(std::string_view line, std::size_t c1, std::size_t c2) {
  // Also keeps substr from throwing on a short line. Columns 19 to 32 of a 20-character line give
  // its last two characters.
  if (line.size() < c1) return {};
  return line.substr(c1 - 1, std::min(c2, line.size()) - (c1 - 1));
}

// The field without blanks (a numeric field read with blanks ignored).
std::string packed(std::string_view field) {
  // Blanks inside the field go too, so "- 123" reads as "-123".
  std::string s;
  for (char c : field) {
    if (c != ' ' && c != '\t' && c != '\0') s += c;
  }
  return s;
}

// A decimal number; an empty field is 0.
double read_double(std::string_view field) {
  const std::string s = packed(field);
  if (s.empty()) return 0.0;
  return std::strtod(s.c_str(), nullptr);
}

// Base 10 is given explicitly, so "08" is 8 and not a bad octal number. An empty field is 0.
int read_int(std::string_view field) {
  const std::string s = packed(field);
  if (s.empty()) return 0;
  return static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
}

// A number whose decimal point is implied before its digits ("12345" is 0.12345, "-12345" is
// -0.12345); an explicit point is taken as written.
double read_implied_point(std::string_view field) {
  const std::string s = packed(field);
  if (s.find('.') != std::string::npos) return std::strtod(s.c_str(), nullptr);
  // digits / 10^count: both exact, so the quotient is the correctly rounded value of 0.digits.
  double digits = 0.0, scale = 1.0;
  bool negative = false;
  for (char c : s) {
    if (c == '-') {
      negative = true;
    } else if (c >= '0' && c <= '9') {
      // Leading zeros count in the scale: "0006703" gives 6703 / 10^7 = 0.0006703. Characters
      // other than digits and the minus sign are skipped, and an empty field gives 0 / 1 = 0.
      digits = digits * 10.0 + (c - '0');
      scale *= 10.0;
    }
  }
  const double value = digits / scale;
  return negative ? -value : value;
}

// mantissa (implied point) x 10^exponent, as in the drag and second-derivative fields.
double read_mantissa_exponent(std::string_view mantissa, std::string_view exponent) {
  // " 36258" with "-4" gives 0.36258 x 10^-4 = 0.000036258. A blank exponent counts as 0 and
  // leaves the mantissa as it is.
  return read_implied_point(mantissa) * std::pow(10.0, read_int(exponent));
}

// Called by read_sets whenever the lines run out early, so a file cut short is not taken for a
// complete history. Callers go on as if it cannot return.
[[noreturn]] void no_end_line() {
  say_stop(ROUTINE, "E", "tle", "no <End of file> line");
}

// Flushed at once, so the line is out before the message about it that follows.
void echo_line(std::string_view line) {
  std::string out = " ";
  out += line;
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Days from `from` to `to` (negative when `to` is earlier).
double days_between(const time2& to, const time2& from) {
  // Mode 0 of time2day8 turns a time into days; tle_epoch uses mode 1 for the reverse.
  time2 d = time2delta(to, from);
  double days = 0.0;
  time2day8(0, d, days);
  return days;
}

}  // namespace

// Makes no checks: a blank field would read as 0, so read_sets calls tle_epoch_valid first. "24"
// with "032.50000000" is day 32.5 of 2024, which is February 1, 12 h.
time2 tle_epoch(std::string_view line1) {
  std::int32_t year = 2000 + read_int(columns(line1, 19, 20));
  double doy = read_double(columns(line1, 21, 32));
  time2 ydoy;
  time2day8(1, ydoy, doy);
  time2 t;
  time2ydoy(1, t, year, ydoy);
  return t;
}

bool tle_epoch_valid(std::string_view line1, std::string& problem) {
  const std::string year = packed(columns(line1, 19, 20));
  const std::string day = packed(columns(line1, 21, 32));
  if (year.size() != 2 || year.find_first_not_of("0123456789") != std::string::npos) {
    problem = "epoch year \"" + std::string(columns(line1, 19, 20)) + "\" is not two digits";
    return false;
  }
  char* end = nullptr;
  // The end pointer shows whether the whole field was a number. strtod also accepts "nan", which
  // the negated range test below refuses.
  const double doy = std::strtod(day.c_str(), &end);
  // 2024 has 366 days, so day 366.99 passes and 367.0 does not.
  const int length = time2yearlength(2000 + read_int(year));
  // Day 1.0 is January 1, 0 h; the year ends before day length + 1.
  if (day.empty() || end != day.c_str() + day.size() || !(doy >= 1.0 && doy < length + 1.0)) {
    problem = "epoch day \"" + std::string(columns(line1, 21, 32)) + "\" is no day of 20" + year;
    return false;
  }
  return true;
}

TleSet tle_set(std::string_view line1, std::string_view line2) {
  TleSet set;
  // The blanks come first, so a short line leaves its remaining columns blank and the second line
  // still starts at its fixed place.
  set.fill(' ');
  for (std::size_t i = 0; i < line1.size() && i < TLE__LINE; ++i) set[i] = line1[i];
  for (std::size_t i = 0; i < line2.size() && i < TLE__LINE; ++i) set[TLE__LINE + i] = line2[i];
  return set;
}

void tle_decode(const TleSet& set, SgpElements& e1) {
  const std::string_view line1(set.data(), TLE__LINE);
  const std::string_view line2(set.data() + TLE__LINE, TLE__LINE);
  const SgpConstants c1 = sgp_constants();
  const SgpAngles& c2 = SGP_ANGLES;

  // Year and day read as one number, as in 24032.5. time2zelk_eph takes its interval from TBUF,
  // not from this field.
  e1.EPOCH = read_double(columns(line1, 19, 32));
  const double xndt2o = read_double(columns(line1, 34, 43));
  const double xndd6o = read_mantissa_exponent(columns(line1, 45, 50), columns(line1, 51, 52));
  const double bstar = read_mantissa_exponent(columns(line1, 54, 59), columns(line1, 60, 61));
  const double xincl = read_double(columns(line2, 9, 16));
  const double xnodeo = read_double(columns(line2, 18, 25));
  // Eccentricity is written without its decimal point, so it needs the implied-point reader; the
  // angles beside it carry theirs.
  const double eo = read_implied_point(columns(line2, 27, 33));
  const double omegao = read_double(columns(line2, 35, 42));
  const double xmo = read_double(columns(line2, 44, 51));
  const double xno = read_double(columns(line2, 53, 63));

  e1.XMO = xmo * c2.DE2RA;
  e1.XNODEO = xnodeo * c2.DE2RA;
  e1.OMEGAO = omegao * c2.DE2RA;
  e1.EO = eo;
  e1.XINCL = xincl * c2.DE2RA;
  // Converts revolutions per day squared to radians per minute squared. The mean motion has one
  // factor of 1440 less and the second derivative one more: 15 revolutions a day become 15 x
  // 6.2831853 / 1440 = 0.06545 rad/min. Regrouping the products can change the last bits of the
  // result.
  const double temp = c2.TWOPI / (c1.XMNPDA * c1.XMNPDA);
  e1.XNO = xno * temp * c1.XMNPDA;
  e1.XNDT2O = xndt2o * temp;
  e1.XNDD6O = xndd6o * temp / c1.XMNPDA;
  e1.BSTAR = bstar / c1.AE;
}

// Both buffers get their full size here; entries from ibuf_ onwards hold no set yet.
ElementFile::ElementFile() : TBUF(NBUF), CBUF(NBUF) {}

int ElementFile::load() {
  // A count of 0 means both not read and nothing found, so a failed or empty load is tried again
  // at the next request.
  if (ibuf_ > 0) return ibuf_;
  const std::string path = file_path("$EPHEM", {"sgp"}, "sat61574.txt");
  std::string name = path;  // bopenfile may replace it by a decompressed copy
  int handle = 0;
  if (!bopenfile(OPEN_OPTIONS, handle, name, 0)) return 0;
  LunGuard guard(handle);
  // Notes the path as asked for, not name, which may by now be a decompressed copy.
  note_input_file("element file", path);
  return read_sets(name, [handle](std::string& line) { return lun_read_line(handle, line); });
}

int ElementFile::load_text(std::string_view text) {
  // read_sets appends at ibuf_, so this drops the earlier sets. Once sets are stored, load returns
  // at once and the file on disk is not opened.
  ibuf_ = 0;
  TextLines lines(text);
  return read_sets(file_path("$EPHEM", {"sgp"}, "sat61574.txt"),
                   [&lines](std::string& line) { return lines.next(line); });
}

int ElementFile::read_sets(const std::string& name,
                           const std::function<bool(std::string&)>& next_line) {
  // Forgets the propagator's state: a set number may now stand for other elements, so iinit_ = 0
  // forces a fresh initialisation.
  iflag_ = 1;
  ibuflast_ = 1;
  iinit_ = 0;
  std::string line;
  long line_number = 0;
  for (int i = 0; i < HEADER_LINES; ++i) {
    if (!next_line(line)) no_end_line();
    ++line_number;
  }
  std::string line2;
  for (;;) {
    if (!next_line(line)) no_end_line();
    ++line_number;
    if (line.starts_with(END_LINE)) break;
    std::string problem;
    if (!tle_epoch_valid(line, problem)) {
      say(ROUTINE, "W", "#" + name, "line " + std::to_string(line_number));
      say_stop(ROUTINE, "E", "tle", problem);
    }
    const time2 epoch = tle_epoch(line);
    // Comparing with the last stored epoch is enough, because the stored ones already increase.
    // The first set has nothing to compare with and counts as later.
    const int order = ibuf_ == 0 ? 1 : time2compare(epoch, TBUF[ibuf_ - 1]);
    if (order > 0) {
      // Tested only when a set is to be stored, so a full buffer may still be followed by
      // duplicates.
      if (ibuf_ >= NBUF) say_stop(ROUTINE, "E", "NBUF", "parameter too small");
      if (!next_line(line2)) no_end_line();
      ++line_number;
      TBUF[ibuf_] = epoch;
      CBUF[ibuf_] = tle_set(line, line2);
      ++ibuf_;
    } else if (order == 0) {
      // The second line must be consumed even though it is not kept, or the loop would take it for
      // the first line of a set. The set stored earlier stays.
      if (!next_line(line2)) no_end_line();
      ++line_number;
      echo_line(line);
      echo_line(line2);
      say(ROUTINE, "W", "tle", "skipping duplicate entry");
    } else {
      // choose relies on increasing epochs to know which way to walk, so an earlier epoch ends the
      // run.
      echo_line(line);
      say_stop(ROUTINE, "E", "tle", "not chronologically ordered");
    }
  }
  return ibuf_;
}

int ElementFile::choose(const time2& t, double& dt_days) {
  // Starting at the previous choice keeps the walk short when requests come in time order. The
  // clamp brings the index back into 1..ibuf_.
  int i = std::clamp(ibuflast_, 1, ibuf_);
  const int side = time2compare(TBUF[i - 1], t);  // 1: the starting epoch is later than t
  int chosen = i;
  if (side != 0) {
    const int step = side > 0 ? -1 : 1;
    int now = side;
    // Stops at the first epoch on the other side of t or equal to it. When t lies before the first
    // or after the last epoch, the walk ends at that set, which is then chosen however far away it
    // is.
    while (now == side && i + step >= 1 && i + step <= ibuf_) {
      i += step;
      now = time2compare(TBUF[i - 1], t);
    }
    chosen = i;
    // With epochs at days 10 and 11 and t at 10.4, a walk from the first set crosses to the
    // second; 0.4 is less than 0.6, so the first wins. At 10.5 the set just reached is kept.
    if (now != side && now != 0) {
      // The walk crossed t: the set before the crossing wins only when strictly nearer.
      const int before = i - step;
      if (std::fabs(days_between(t, TBUF[before - 1])) < std::fabs(days_between(t, TBUF[i - 1]))) {
        chosen = before;
      }
    }
  }
  dt_days = days_between(t, TBUF[chosen - 1]);
  ibuflast_ = chosen;
  return chosen;
}

bool ElementFile::time2zelk_eph(const time2& t, std::span<double, 6> rr, bool bkm) {
  if (load() == 0) return false;
  double dt = 0.0;
  const int chosen = choose(t, dt);
  tle_decode(CBUF[chosen - 1], sgp_.e1);
  // Initialisation is repeated only when the set changes. Decoding the same set again gives the
  // same elements, so the derived quantities still fit them.
  if (chosen != iinit_) {
    iflag_ = 1;
    iinit_ = chosen;
  }
  const SgpConstants& c = sgp_.constants();
  // The interval goes in as minutes, half a day being 720, and sgp4d clears iflag_ after
  // initialising.
  sgp_.sgp4d(iflag_, dt * c.XMNPDA);

  const SgpElements& e = sgp_.e1;
  rr[0] = e.X * c.XKMPER / c.AE;
  rr[1] = e.Y * c.XKMPER / c.AE;
  rr[2] = e.Z * c.XKMPER / c.AE;
  // The factor 1440 / 86400 turns per minute into per second: 0.07 Earth radii per minute is about
  // 7.44 km/s.
  rr[3] = e.XDOT * c.XKMPER / c.AE * c.XMNPDA / 86400.0;
  rr[4] = e.YDOT * c.XKMPER / c.AE * c.XMNPDA / 86400.0;
  rr[5] = e.ZDOT * c.XKMPER / c.AE * c.XMNPDA / 86400.0;
  if (!bkm) {
    // Applies to all six values, so velocities become AU/s, still per second.
    for (double& v : rr) v /= EPH__KM_PER_AU;
  }
  return true;
}

}  // namespace zelk
