/*
 * Converts `time2` values to text and back by the position of tokens in a layout. Writing splits
 * the time into calendar and clock fields, copies the expanded layout into the caller's buffer and
 * overwrites the tokens there. Reading looks for the tokens in the expanded layout and takes the
 * same columns of the text, then adds the date and the time of day. Both directions depend on the
 * current units per day, so a change of units changes how fractions are scaled. The host clock
 * enters through `time2system`, which hands its fields to `time2fromclock`.
 */
#include "time/time_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "support/messages.h"
#include "support/text.h"

namespace zelk {
namespace {

struct Keyword {
  std::string_view key;
  std::string_view layout;
};
constexpr Keyword KEYWORDS[] = {
    {"YMD", "YYYY/MN/DD hh:mm:ss"},
    {"YDOY", "YYYY/DOY hh:mm:ss"},
    {"ZELK", "YYYY_DOY_hhmmss"},
};
constexpr std::string_view DEFAULT_LAYOUT = "YYYY/MN/DD hh:mm:ss";

// Fractions longer than this many digits are read from their first digits only: a finer
// fraction than 1e-18 s is far below any unit the clock can hold.
constexpr std::size_t FRACTION_DIGITS_READ = 18;

constexpr std::size_t npos = std::string_view::npos;

// A fixed-capacity text being written: tokens are replaced in place, nothing grows.
class Field {
 public:
  explicit Field(std::span<char> text) : text_(text) {}

  std::size_t find(std::string_view token) const {
    return std::string_view(text_.data(), text_.size()).find(token);
  }

  // Positions past the end are dropped, so a token cut off by the end of the field can still be
  // written in full by the callers.
  void put(std::size_t pos, char c) {
    if (pos < text_.size()) text_[pos] = c;
  }

  void put_text(std::size_t pos, std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) put(pos + i, s[i]);
  }

  // The w lowest decimal digits of v, with leading zeros (a negative v gives characters below
  // "0", as the plain digit rule does).
  void put_digits(std::size_t pos, std::size_t w, std::int64_t v) {
    std::int64_t p = 1;
    for (std::size_t k = 0; k < w; ++k) {
      put(pos + w - 1 - k, static_cast<char>('0' + (v / p) % 10));
      if (p <= INT64_MAX / 10) p *= 10;
    }
  }

  // Moves everything from `from` on `k` places to the right; what passes the end is lost.
  void shift_right(std::size_t from, std::size_t k) {
    const std::size_t n = text_.size();
    if (from >= n) return;
    // Runs from the end backwards so that each character is copied before its place is
    // overwritten. The k places that open up keep their old characters until the caller writes
    // over them.
    for (std::size_t j = n; j-- > from;) {
      if (j + k < n) text_[j + k] = text_[j];
    }
  }

 private:
  std::span<char> text_;
};

// The n digits of the fraction rest / per_second of a second, rounded half away from zero; a
// rounding that reaches the next whole second wraps the digits to zeros.
void put_fraction(Field& f, std::size_t pos, std::size_t n, std::int64_t rest,
                  std::int64_t per_second) {
  if (per_second <= 0) {
    for (std::size_t i = 0; i < n; ++i) f.put(pos + i, '0');
    return;
  }
  // Long division gives any number of digits exactly; whole seconds in `rest` do not reach the
  // n lowest digits.
  std::int64_t r = rest % per_second;
  if (r < 0) r += per_second;
  std::array<char, TIME2__TEXT> digits{};
  const std::size_t m = std::min(n, digits.size());
  for (std::size_t i = 0; i < m; ++i) {
    r *= 10;
    digits[i] = static_cast<char>(r / per_second);
    r %= per_second;
  }
  // The remainder after the last digit decides the rounding. With 125 of 1000 units and two digits
  // the division gives 1 and 2 with remainder 500, so the last digit goes up and the result is
  // "13".
  if (2 * r >= per_second) {
    for (std::size_t i = m; i-- > 0;) {
      if (++digits[i] < 10) break;
      digits[i] = 0;
    }
  }
  for (std::size_t i = 0; i < m; ++i) f.put(pos + i, static_cast<char>('0' + digits[i]));
}

// The run of letters "f" that starts at the first "f"; returns its start and length.
std::pair<std::size_t, std::size_t> fraction_run(std::string_view s) {
  std::size_t pos = s.find('f');
  if (pos == npos) return {npos, 0};
  std::size_t n = 0;
  while (pos + n < s.size() && s[pos + n] == 'f') ++n;
  return {pos, n};
}

// n * 10000 / d rounded half away from zero, for n, d >= 0.
std::int64_t round_ratio_10000(std::int64_t n, std::int64_t d) {
  return (2 * n * 10000 + d) / (2 * d);
}

// A field of the text read as a decimal integer: blanks anywhere are ignored, an all-blank
// field is 0, one leading sign is accepted. Empty optional when it is not a number.
std::optional<std::int64_t> read_integer(std::string_view text, std::size_t pos, std::size_t w,
                                         std::size_t max_digits = 18) {
  std::int64_t v = 0;
  int sign = 1;
  bool seen_sign = false;
  bool seen_digit = false;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < w; ++i) {
    // Columns past the end of the text count as blanks, so a text shorter than its layout gives 0
    // for the missing fields.
    char c = pos + i < text.size() ? text[pos + i] : ' ';
    if (c == ' ') continue;
    if ((c == '+' || c == '-') && !seen_sign && !seen_digit) {
      seen_sign = true;
      sign = c == '-' ? -1 : 1;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    seen_digit = true;
    // Digits beyond the limit are still checked but no longer change the value; 18 digits fit in
    // 64 bits.
    if (digits < max_digits) {
      v = v * 10 + (c - '0');
      ++digits;
    }
  }
  if (seen_sign && !seen_digit) return std::nullopt;
  return sign * v;
}

}  // namespace

std::string time2template(std::string_view templ) {
  if (itrim(templ) == 0) return std::string(DEFAULT_LAYOUT);
  // Only the start of the template is compared and the rest is kept, so "ZELK.fff" becomes
  // "YYYY_DOY_hhmmss.fff".
  for (const Keyword& k : KEYWORDS) {
    if (templ.substr(0, k.key.size()) == k.key) {
      std::string out(k.layout);
      out += templ.substr(k.key.size());
      return out;
    }
  }
  return std::string(templ);
}

std::size_t time2str(std::string_view templ, const time2& t, std::span<char> text) {
  // The conversions may normalise their argument in place, so they work on a copy.
  time2 tt = t;
  std::int32_t year = 0;
  std::int32_t month = 0;
  time2 dmt;
  time2ymd(0, tt, year, month, dmt);
  time2 ydoy;
  time2ydoy(0, tt, year, ydoy);
  std::array<std::int32_t, 4> hms{};
  time2hms(0, ydoy, hms);

  put_field(text, time2template(templ));
  Field f(text);
  std::size_t pos;

  // Each token is replaced once, at its first occurrence, and the order matters. The four-letter
  // year goes before "YY", which would otherwise match inside "YYYY". "DOW" goes after "MON",
  // because the weekday text "MON" would otherwise be taken for the month token.
  pos = f.find("YEAR");
  if (pos == npos) pos = f.find("YYYY");
  if (pos != npos) f.put_digits(pos, 4, year);
  if ((pos = f.find("YY")) != npos) f.put_digits(pos, 2, year >= 2000 ? year - 2000 : year - 1900);
  if ((pos = f.find("DOY")) != npos) f.put_digits(pos, 3, ydoy.day);
  if ((pos = f.find("MON")) != npos) f.put_text(pos, time2monthstr(month));
  if ((pos = f.find("MN")) != npos) f.put_digits(pos, 2, month);
  if ((pos = f.find("DD")) != npos) f.put_digits(pos, 2, dmt.day);
  if ((pos = f.find("DOW")) != npos) f.put_text(pos, time2dow(tt));
  if ((pos = f.find("hh")) != npos) f.put_digits(pos, 2, hms[0]);
  if ((pos = f.find("mm")) != npos) f.put_digits(pos, 2, hms[1]);
  if ((pos = f.find("ss")) != npos) f.put_digits(pos, 2, hms[2]);

  auto [fpos, n] = fraction_run(std::string_view(text.data(), text.size()));
  if (fpos != npos) {
    const std::int64_t units = time2units();
    // The last argument is the number of units per second, 1000 for milliseconds. With 86400 units
    // per day or fewer there is nothing below a second, and the 0 passed makes the digits zeros.
    put_fraction(f, fpos, n, hms[3], units > 86400 ? units / 86400 : 0);
  }

  time2 jd;
  if ((pos = f.find("IJD")) != npos) {
    time2jd(0, tt, jd);
    // The number is wider than its token: 7 digits replace 3 letters, so the text behind moves 4
    // places first. "RJD" needs 9 more places for 12 characters, "JEPOCH" 3 more for 9.
    f.shift_right(pos + 3, 4);
    f.put_digits(pos, 7, jd.day);
  }
  if ((pos = f.find("RJD")) != npos) {
    time2jd(0, tt, jd);
    f.shift_right(pos + 3, 9);
    f.put_digits(pos, 7, jd.day);
    f.put(pos + 7, '.');
    f.put_digits(pos + 8, 4, round_ratio_10000(jd.tod, time2units()));
  }
  if ((pos = f.find("JEPOCH")) != npos) {
    double e = 0;
    time2jepoch(0, tt, e);
    const auto whole = static_cast<std::int64_t>(e);
    f.shift_right(pos + 6, 3);
    f.put_digits(pos, 4, whole);
    f.put(pos + 4, '.');
    f.put_digits(pos + 5, 4, std::llround((e - static_cast<double>(whole)) * 10000.0));
  }
  return itrim(std::string_view(text.data(), text.size()));
}

std::string ctime2str(std::string_view templ, const time2& t) {
  std::array<char, TIME2__TEXT> text;
  std::size_t n = time2str(templ, t, text);
  return std::string(text.data(), n);
}

std::string ctime2system(std::string_view templ) {
  time2 t;
  time2system(t);
  return ctime2str(templ, t);
}

void time2split(std::string_view templ, std::string_view text, time2& t) {
  std::array<char, TIME2__TEXT> work_buf;
  put_field(work_buf, time2template(templ));
  const std::string_view work(work_buf.data(), work_buf.size());

  // The text is quoted only as far as the layout reaches. Callers use the value right after a
  // failure, so this relies on `say_stop` not returning.
  auto fail = [&]() {
    const std::size_t n = itrim(work);
    say_stop("Time2Split", "F", work.substr(0, n), text.substr(0, std::min(n, text.size())));
  };
  auto field = [&](std::size_t pos, std::size_t w) -> std::int64_t {
    // A token absent from the layout gives 0, so a layout without clock tokens means 0 h.
    if (pos == npos) return 0;
    std::optional<std::int64_t> v = read_integer(text, pos, w);
    if (!v) fail();
    return *v;
  };

  // Year.
  std::int64_t year = 0;
  std::size_t pos = work.find("YEAR");
  if (pos == npos) pos = work.find("YYYY");
  if (pos != npos) {
    year = field(pos, 4);
  } else if ((pos = work.find("YY")) != npos) {
    std::int64_t yy = field(pos, 2);
    // Two-digit years cover 1951 to 2050: 51 gives 1951 and 50 gives 2050.
    year = yy > 50 ? 1900 + yy : 2000 + yy;
  }
  auto y = static_cast<std::int32_t>(year);

  // Date part.
  time2 date{0, 0};
  // The day of year takes precedence over month and day. With neither "DOY" nor "DD" the date
  // stays at day 0 of the origin and the year has no effect.
  if ((pos = work.find("DOY")) != npos) {
    time2 ydoy{static_cast<std::int32_t>(field(pos, 3)), 0};
    time2ydoy(1, date, y, ydoy);
  } else if (std::size_t dd = work.find("DD"); dd != npos) {
    std::int32_t month = 1;
    if ((pos = work.find("MON")) != npos) {
      // An unknown or missing name gives month 0, which `time2ymd` rejects by stopping the run.
      month = time2month(pos < text.size() ? text.substr(pos, 3) : std::string_view());
    } else if ((pos = work.find("MN")) != npos) {
      month = static_cast<std::int32_t>(field(pos, 2));
    }
    time2 dmt{static_cast<std::int32_t>(field(dd, 2)), 0};
    time2ymd(1, date, y, month, dmt);
  }

  // Time of day.
  std::array<std::int32_t, 4> hms{};
  hms[0] = static_cast<std::int32_t>(field(work.find("hh"), 2));
  hms[1] = static_cast<std::int32_t>(field(work.find("mm"), 2));
  hms[2] = static_cast<std::int32_t>(field(work.find("ss"), 2));
  auto [fpos, n] = fraction_run(work);
  const std::int64_t units = time2units();
  if (fpos != npos) {
    std::optional<std::int64_t> v = read_integer(text, fpos, n, FRACTION_DIGITS_READ);
    if (!v) fail();
    if (units > 86400) {
      // The divisor must match the digits actually read, hence the same limit of 18. Reading
      // "1235" under "ffff" in milliseconds gives 1235 * 1000 / 10000 = 123.5, rounded to 124. The
      // product can exceed 64 bits, so it is formed in 128.
      std::size_t scale_digits = std::min(n, FRACTION_DIGITS_READ);
      __int128 den = 1;
      for (std::size_t i = 0; i < scale_digits; ++i) den *= 10;
      __int128 num = static_cast<__int128>(*v) * (units / 86400);
      __int128 q = num / den;
      __int128 r = num % den;
      if (2 * (r < 0 ? -r : r) >= den) q += num < 0 ? -1 : 1;
      hms[3] = static_cast<std::int32_t>(q);
    }
  }
  time2 tod;
  // Fields out of range carry here, including a fraction rounded up to a whole second: hour 24
  // gives 0 h of the next day.
  time2hms(1, tod, hms);
  t = time2add(date, tod);
}

time2 time2split(std::string_view templ, std::string_view text) {
  time2 t;
  time2split(templ, text, t);
  return t;
}

std::int32_t time2month(std::string_view name) {
  if (name.size() < 3) return 0;
  std::string up = uppercased(name.substr(0, 3));
  for (std::int32_t m = 1; m <= 12; ++m) {
    if (up == time2monthstr(m)) return m;
  }
  return 0;
}

time2 time2fromclock(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                     std::int32_t minute, std::int32_t second) {
  // This test must precede the two-digit year rule, which would turn year 0 into 2000. The day is
  // reused as the month, so day 7 gives 2004/07/01.
  if (month == 0 && year == 0) {
    year = 2004;
    month = day;
    day = 1;
    char line[TIME2__TEXT];
    std::snprintf(line, sizeof line, "OSSystemTime: returning bogus system time %04d/%2d/%2d",
                  year, month, day);
    say("", "", "", line);
  } else if (year < 100) {
    year += 2000;
  }
  std::array<std::int32_t, 4> hms = {hour, minute, second, 0};
  time2 t;
  time2 dmt;
  time2hms(1, dmt, hms);
  // Must follow `time2hms`, which sets the whole of `dmt` and would overwrite the day.
  dmt.day = day;
  time2ymd(1, t, year, month, dmt);
  return t;
}

void time2system(time2& t) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // `tm_year` counts from 1900 and `tm_mon` from 0. A leap second, reported as 60, is held at 59
  // so that it does not carry into the next minute.
  t = time2fromclock(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     std::min(tm.tm_sec, 59));
}

std::string time_local_text(std::string_view format) { return ctime2system(format); }

}  // namespace zelk
